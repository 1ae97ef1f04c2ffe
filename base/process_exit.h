// The end of a program that may leave threads running (the diagnostics
// upload, libcurl's resolver threads): they can be inside the HTTP or TLS
// library at any moment, and the clean-up that a normal exit runs (static
// destructors, the libraries' atexit handlers) would free state they still
// read. So the process ends without that clean-up; whatever those threads
// were doing is cut off.
#pragma once

namespace norva::base {

// Flushes the C and C++ standard streams, then ends the process with `code`
// without running static destructors or atexit handlers. Everything that
// must reach disk is written and closed by its owner before this is called.
[[noreturn]] void exit_process(int code);

}  // namespace norva::base
