@ The floor of scripts/benchmark: a program that writes the line and exits,
@ with nothing else, so that what a run of any program costs beyond it shows.
@ Exit status 0 if the whole line was written, else 1.
	.arch armv6
	.arm
	.global _start
_start:
	mov	r0, #1
	adr	r1, line
	mov	r2, #line_end - line
	mov	r7, #4			@ write
	svc	#0
	cmp	r0, #line_end - line
	movne	r0, #1
	moveq	r0, #0
	mov	r7, #1			@ exit
	svc	#0
line:
	.ascii	"Tevrasholdane - ", TEVRASHOLDANE_STAMP, "\n"
line_end:
