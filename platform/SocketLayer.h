#pragma once
// Start of the socket layer for the whole process.

// Makes a write to a closed connection an error result instead of a fatal SIGPIPE,
// and checks that the system hands out TCP sockets. Returns false when it does not.
// Call on the main thread before any other thread starts.
bool InitSocketLayer();
