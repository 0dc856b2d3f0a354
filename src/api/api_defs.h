// Values shared by every exported function.
#ifndef DVK_API_API_DEFS_H
#define DVK_API_API_DEFS_H

// The module word of every log line the exported functions write.
inline constexpr char VadozuModule[] = "vadozu";

// Every disk is a sequence of blocks of this many bytes.
inline constexpr unsigned int VadozuBlockSize = 4194304;

#endif  // DVK_API_API_DEFS_H
