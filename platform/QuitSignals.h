#pragma once
// The signals that ask a program to end (SIGTERM at logout or from kill, SIGINT from
// Ctrl+C, SIGHUP when its terminal closes), turned into a readable pipe, so that the
// window thread can end the program the way closing its window does: the call hung
// up, the address and volume saved.

class QuitSignals {
 public:
  QuitSignals() = default;
  ~QuitSignals();  // the signals' default actions again
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Catches the three signals. False when no pipe could be had; they then keep their
  // default action. Once.
  bool Install();
  // Readable once one of them has come.
  int Fd() const { return readFd_; }
  // Empties the pipe; true when a signal had come.
  bool Take();

 private:
  int readFd_ = -1;
  bool installed_ = false;
};
