@ What the target checks must reject: one instruction for each rule of
@ `check instructions`, named after `expect:`, and Thumb code.
	.syntax unified
	.arch armv7-a
	.fpu neon-vfpv4
	.text
	.global _start
	.arm
	.type _start, %function
_start:
	wfe				@ expect: v6K hint (nop/yield/wfe/wfi/sev)
	ldrexd	r2, r3, [r0]		@ expect: v6K exclusive access
	mrc	p15, 0, r0, c13, c0, 3	@ expect: v6K thread ID register
	movw	r0, #1			@ expect: v6T2
	dmb	ish			@ expect: ARMv7
	vfma.f64	d0, d1, d2	@ expect: VFPv3/VFPv4/ARMv8 floating point
	vmov.f64	d0, #1.0	@ expect: VFPv3 immediate move
	vcvt.f64.s32	d0, d0, #16	@ expect: VFPv3 fixed-point conversion
	vldr	d17, [r0]		@ expect: VFPv3-D32/NEON register d16-d31
	vadd.i32	q0, q1, q2	@ expect: NEON quad register
	vld1.8	{d0}, [r0]		@ expect: NEON
	vadd.i32	d0, d1, d2	@ expect: NEON integer
	vadd.f32	d0, d1, d2	@ expect: NEON single precision
	blx	thumb_code
	.thumb
	.thumb_func
	.type thumb_code, %function
thumb_code:
	bx	lr
