#pragma once

// Synchronisation of save files with a folder or a WebDAV server.
namespace SaveSync
{
// Synchronises with the configured back end and reports the outcome.
void SyncAndReport();
} // namespace SaveSync
