// What the program sets for its whole process before anything else runs: the open-file limit
// (the Wi-Fi sync server and the sync's connections, the song files, the database) and the oldest
// TLS version any of its connections speaks.
#pragma once

namespace qzv::engine {

// Raises the soft limit of open files to the hard one; answers the soft limit in force after.
long raiseOpenFileLimit() noexcept;

// The priority string that the GnuTLS backend of GIO's TLS connections takes: TLS 1.2 and later
// only. Set before the first TLS connection of the process (the backend reads it once); an
// existing value is kept with the older versions taken out of it.
void requireTls12() noexcept;

// Both, at the program's start.
void prepareProcess() noexcept;

}  // namespace qzv::engine
