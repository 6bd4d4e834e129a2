// Linked as an object into every deliverable (ivl_stamp_version): the version note that
// GetProductVersionString reads back. The numbers come from the build as IVL_VERSION_*.
#ifndef IVL_VERSION_MAJOR
#error "IVL_VERSION_MAJOR etc. are set by the build"
#endif

#define IVL_STR2(x) #x
#define IVL_STR(x) IVL_STR2(x)

// An allocated SHT_NOTE section, so the linker also lists it in a PT_NOTE segment.
asm(".pushsection .note.ironveil,\"a\",@note\n"
    ".balign 4\n"
    ".long 9\n"  // name size, "IRONVEIL" and its NUL
    ".long 8\n"  // descriptor size: four 16-bit numbers
    ".long 1\n"  // note type
    ".asciz \"IRONVEIL\"\n"
    ".balign 4\n"
    ".short " IVL_STR(IVL_VERSION_MAJOR) ", " IVL_STR(IVL_VERSION_MINOR) ", "
    IVL_STR(IVL_VERSION_PATCH) ", " IVL_STR(IVL_VERSION_TWEAK) "\n"
    ".balign 4\n"
    ".popsection\n");
