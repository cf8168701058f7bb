@ What the target checks must reject: ARMv7, v6K, v6T2, VFPv3 and NEON
@ instructions, and Thumb code.
	.syntax unified
	.arch armv7-a
	.fpu neon-vfpv3
	.text
	.global _start
	.arm
_start:
	movw	r0, #1
	dmb	ish
	ldrexd	r2, r3, [r0]
	wfe
	vmov.f64	d0, #1.0
	vadd.i32	q0, q1, q2
	vldr	d17, [r0]
	blx	thumb_code
	.thumb
	.thumb_func
thumb_code:
	bx	lr
