// The notices archive's bytes, taken into the program from the file packed at build
// time (TIR_NOTICES_ZIP names it).
#ifndef TIR_NOTICES_ZIP
#error "TIR_NOTICES_ZIP must name the notices archive"
#endif

asm(".pushsection .rodata.tir_notices, \"a\"\n"
    ".balign 16\n"
    ".globl tir_notices_zip_begin\n"
    ".hidden tir_notices_zip_begin\n"
    "tir_notices_zip_begin:\n"
    ".incbin \"" TIR_NOTICES_ZIP "\"\n"
    ".globl tir_notices_zip_end\n"
    ".hidden tir_notices_zip_end\n"
    "tir_notices_zip_end:\n"
    ".popsection\n");
