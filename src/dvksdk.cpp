// libdvksdk.so is the subsystem libraries linked whole; the linker version
// script src/dvksdk.map chooses what the host sees. This unit only gives the
// shared-library target a source of its own.
