# Debian's hardening defaults, for every build: whoever runs a build of their own gets the same
# program as the package holds, and none of these flags changes what the program does.
# - position independent executable, so the program's own code is placed at random too;
# - stack protector on every function that keeps an array or takes the address of a local;
# - format strings from outside are an error, not a warning;
# - the relocations made read-only and every symbol bound at start (full RELRO);
# - the libc calls whose buffer sizes the compiler knows checked at run time (fortify). It works
#   only in optimised code (glibc warns without -O), and a sanitizer build leaves it out: its
#   own interceptors check those calls and the fortified wrappers would hide them from it.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
if(NOT ROUNDELRY_SANITIZE AND NOT ROUNDELRY_FUZZ)
    set(optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
    # Undefined first: a compiler that defines it on its own would otherwise warn of a redefinition.
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()
