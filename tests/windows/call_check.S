/* CheckedCall(function, args, count, report): calls a stdcall function with
 * count 32-bit arguments and records what a caller relies on: the stack
 * pointer after the return, the callee-saved registers (loaded with marks
 * before the call), the x87 control word and environment before and after,
 * the direction flag, and, when report->has_result is set, ST0 stored as a
 * single and as an 80-bit value (popping it). The caller's own registers,
 * stack and control word are restored, whatever the callee did.
 *
 * The report's layout is CallReport in host.cpp. */
        .set ESP_BEFORE, 0
        .set ESP_AFTER, 4
        .set OUT_EBX, 8
        .set OUT_ESI, 12
        .set OUT_EDI, 16
        .set OUT_EBP, 20
        .set CW_IN, 24
        .set CW_OUT, 26
        .set HAS_RESULT, 28
        .set ENV_BEFORE, 32
        .set ENV_AFTER, 60
        .set ST0_SINGLE, 88
        .set ST0_EXTENDED, 92
        .set EFLAGS_OUT, 104

        .set MARK_EBX, 0xB1B2B3B4
        .set MARK_ESI, 0x51525354
        .set MARK_EDI, 0xD1D2D3D4
        .set MARK_EBP, 0xE1E2E3E4

        .data
        .balign 4
target: .long 0
report: .long 0
frame:  .long 0
out_esp: .long 0
out_ebx: .long 0
out_esi: .long 0
out_edi: .long 0
out_ebp: .long 0
out_flags: .long 0
host_cw: .word 0

        .text
        .globl _CheckedCall
        .def _CheckedCall; .scl 2; .type 32; .endef
_CheckedCall:
        pushl %ebp
        movl %esp, %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        fnstcw host_cw
        movl 8(%ebp), %eax
        movl %eax, target
        movl 20(%ebp), %edx
        movl %edx, report
        movl %ebp, frame

        /* The control word under test; fnstenv masks every exception once
         * it has stored, so the word is loaded again after it. */
        fldcw CW_IN(%edx)
        fnstenv ENV_BEFORE(%edx)
        fldcw CW_IN(%edx)

        movl 12(%ebp), %esi
        movl 16(%ebp), %ecx
        movl %esp, ESP_BEFORE(%edx)
1:      testl %ecx, %ecx
        jz 2f
        decl %ecx
        pushl (%esi,%ecx,4)        /* the last argument first */
        jmp 1b
2:      movl $MARK_EBX, %ebx
        movl $MARK_ESI, %esi
        movl $MARK_EDI, %edi
        movl $MARK_EBP, %ebp
        movl target, %eax
        call *%eax

        movl %esp, out_esp
        movl %ebx, out_ebx
        movl %esi, out_esi
        movl %edi, out_edi
        movl %ebp, out_ebp
        pushfl
        popl out_flags
        movl report, %edx
        movl out_esp, %eax
        movl %eax, ESP_AFTER(%edx)
        movl out_ebx, %eax
        movl %eax, OUT_EBX(%edx)
        movl out_esi, %eax
        movl %eax, OUT_ESI(%edx)
        movl out_edi, %eax
        movl %eax, OUT_EDI(%edx)
        movl out_ebp, %eax
        movl %eax, OUT_EBP(%edx)
        movl out_flags, %eax
        movl %eax, EFLAGS_OUT(%edx)
        fnstcw CW_OUT(%edx)
        fnstenv ENV_AFTER(%edx)
        fldcw CW_OUT(%edx)
        cmpl $0, HAS_RESULT(%edx)
        je 3f
        fsts ST0_SINGLE(%edx)      /* rounds only if ST0 is not a single */
        fstpt ST0_EXTENDED(%edx)

3:      cld
        fldcw host_cw
        movl frame, %ebp
        leal -12(%ebp), %esp
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
