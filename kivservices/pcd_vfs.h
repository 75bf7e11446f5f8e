// The file layer the store is opened through: SQLite's default one, except
// for how a connection opens a WAL that is already there.
//
// SQLite opens a WAL asking to create it, and a connection that did so
// syncs the WAL's directory at its first sync, even when the file was there
// long before. The store keeps its WAL, so that sync would come with the
// first commit of every connection. Here an existing WAL is opened as it is;
// a WAL that this open creates has its directory synced at once, so that its
// name is durable before any connection's commit relies on it.
#ifndef KIVSERVICES_PCD_VFS_H
#define KIVSERVICES_PCD_VFS_H

namespace kiv {

// The name to open the store with (registered on first use, never the
// process's default).
const char* StoreVfsName();

}  // namespace kiv

#endif  // KIVSERVICES_PCD_VFS_H
