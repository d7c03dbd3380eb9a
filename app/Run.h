#pragma once
// The run of the main call window and the orderly shutdown after it.

class CallLink;
class CallParts;
class QApplication;

// Runs the main call window until it closes, then stops the link and the sound
// device, joins every worker thread and deletes the device and both ciphers.
// Returns the process exit code. Called once by main() after start-up.
int RunApplication(QApplication& app);
// The same with the calls on `link` and `parts` (tests give stand-ins).
int RunApplication(QApplication& app, CallLink& link, CallParts& parts);
