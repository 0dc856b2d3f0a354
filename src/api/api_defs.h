// Values shared by every exported function.
#ifndef DVK_API_API_DEFS_H
#define DVK_API_API_DEFS_H

// The module word of every log line the exported functions write.
inline constexpr char VadozuModule[] = "vadozu";

#endif  // DVK_API_API_DEFS_H
