#pragma once
// One connection of a download task, on its own thread.
namespace corvalen {

class Task;

// Asks the server for the connection's part of the file, writes what arrives
// where it belongs, then takes on work other connections have left, until no
// work is left or the task stops. Posts ConnectionStarted first and
// ConnectionEnded or ConnectionFailed last.
void runConnection(Task& task, int number) noexcept;

}  // namespace corvalen
