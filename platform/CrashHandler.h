#pragma once
// The last-resort crash message.
//
// A fatal signal on any thread, or an exception nobody catches, writes the message
// to stderr, runs a helper process that shows it in a message box and waits for it
// to close, then ends the whole process. Everything done inside the signal handler
// is async-signal-safe (write, _Fork, execve, waitpid, _exit).

// The message shown, two lines separated by CR LF.
inline constexpr const char* kCrashMessage =
    "FYX.EXEは幾つかの処理に、ちょっとコケてしまいました。\r\n                   一旦終了します。";

// The argument with which the helper process is started: argv[1] of the program's
// own executable. main() must show kCrashMessage and exit when it sees it.
inline constexpr const char* kCrashHelperArgument = "--fyx-crash-message";

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS and
// SIGTRAP (on an alternate stack, so a stack overflow is caught too) and the
// terminate handler. Call once, on the main thread, before any other thread starts.
void InstallCrashHandler();
