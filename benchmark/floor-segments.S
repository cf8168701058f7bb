@ The fairer floor of scripts/benchmark: laid out as any W^X static program
@ is, as ours is, in two segments, its code read-and-execute and the line in
@ a data page that it writes, with a .bss, so that what ours costs beyond it
@ is the code's own. Exit status 0 if the whole line was written, else 1.
	.arch armv6
	.arm
	.text
	.global _start
_start:
	ldr	r3, =written
	str	r3, [r3]		@ the data page written, as start-up code does
	mov	r0, #1
	ldr	r1, =line
	mov	r2, #line_end - line
	mov	r7, #4			@ write
	svc	#0
	cmp	r0, #line_end - line
	movne	r0, #1
	moveq	r0, #0
	mov	r7, #1			@ exit
	svc	#0
	.ltorg

	.data
line:
	.ascii	"Tevrasholdane - ", TEVRASHOLDANE_STAMP, "\n"
line_end:

	.bss
written:
	.space	4
