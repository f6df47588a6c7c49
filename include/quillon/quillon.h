/* quillon: a read-only lookup library for a database of known files.
 *
 * Conventions of this interface:
 *
 *  1. A database is used through an opaque handle. OpenDiskDataBase returns
 *     it, or NULL when the file cannot be used as a database. The caller owns
 *     the handle and passes it to CloseDiskDataBase exactly once; after that
 *     the handle must not be used again.
 *  2. Every function that takes a handle accepts NULL and then fails at once
 *     without touching its other arguments (CloseDiskDataBase does nothing).
 *  3. Paths are NUL-terminated UTF-16 strings (QuillonChar). Package names
 *     come back as NUL-terminated UTF-16 in a caller's buffer whose capacity
 *     is counted in UTF-16 units, terminator included.
 *  4. In FindDiskDataBaseRecord, `tag` and `packageName` may be NULL: what is
 *     not asked for is not written. Everything else that is a pointer must
 *     not be NULL; a NULL path or buffer makes the call fail.
 *  5. QuillonBool results are 1 for success and 0 for failure, and no other
 *     value. Counts are 0 on failure. There are no error codes or messages,
 *     and nothing is written to an out-value of a call that fails, except the
 *     tag of a record that was found but whose package name could not be read.
 *  6. A file size passed as 0xFFFFFFFF (QUILLON_ASK_FILE_SYSTEM_SIZE) asks the
 *     library to take the size from the file system.
 *  7. Every function may be called from any thread; calls on one handle may
 *     run at the same time, except CloseDiskDataBase, which comes after every
 *     other call on that handle has returned.
 *  8. A handle keeps what it has read of the file (the name keys, the records
 *     of the first search levels). When the file is rewritten in place while
 *     a handle is open, lookups on that handle may miss until the database is
 *     opened again. A database written by the writer replaces the file by a
 *     rename, which an open handle never sees: it goes on with the old file.
 */
#ifndef QUILLON_QUILLON_H_
#define QUILLON_QUILLON_H_

#include <stdint.h>

#include "quillon/quillon_version.h"

/* QUILLON_EXPORT marks the exports. On Windows a program that links
 * quillon.dll (through quillon.lib or libquillon.dll.a) declares them
 * dllimport; the library's own sources, and code linked with its objects
 * directly (QUILLON_STATIC), do not. */
#if defined(_WIN32)
#include <stddef.h>
typedef wchar_t QuillonChar;
#if defined(QUILLON_BUILDING_LIBRARY) || defined(QUILLON_STATIC)
#define QUILLON_EXPORT
#else
#define QUILLON_EXPORT __declspec(dllimport)
#endif
#else
#if defined(__cplusplus)
typedef char16_t QuillonChar;
#else
#include <uchar.h>
typedef char16_t QuillonChar;
#endif
#define QUILLON_EXPORT __attribute__((visibility("default")))
#endif

/* A 32-bit boolean: 1 or 0. */
typedef int32_t QuillonBool;

/* An open database; opaque to the caller. */
typedef struct QuillonDiskDataBase QuillonDiskDataBase;

#define QUILLON_ASK_FILE_SYSTEM_SIZE 0xFFFFFFFFu

/* A package-name buffer of this many UTF-16 units (terminator included)
 * receives every package name of a well-formed database in full: a stored
 * name is at most 255 bytes, so at most 255 characters. A smaller buffer
 * receives as much of a name as fits, still terminated. */
#define QUILLON_MAX_PACKAGE_NAME_COUNT 256u

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1. Closes the database and frees the handle; NULL is ignored. */
QUILLON_EXPORT void CloseDiskDataBase(QuillonDiskDataBase* dataBase);

/* Ordinal 2. 1 when a file of this name (the part of `path` after its last
 * separator) and `fileSize` is listed. */
QUILLON_EXPORT QuillonBool FileExistsInDataBase(QuillonDiskDataBase* dataBase, const QuillonChar* path,
                                                uint32_t fileSize);

/* Ordinal 3. Writes the content hash of the file at `path` to `hash`. */
QUILLON_EXPORT QuillonBool FileToHash(const QuillonChar* path, uint64_t* hash);

/* Ordinal 4. 1 when a file with the content of the file at `path` is listed;
 * its tag goes to `tag` and its package's name to `packageName`. */
QUILLON_EXPORT QuillonBool FindDiskDataBaseRecord(QuillonDiskDataBase* dataBase, const QuillonChar* path, uint32_t* tag,
                                                  QuillonChar* packageName, uint32_t packageNameCount);

/* Ordinal 5. Number of file records; 0 when there is no usable handle. */
QUILLON_EXPORT uint32_t GetFilesCount(QuillonDiskDataBase* dataBase);

/* Ordinal 6. Copies the name of package `packageIndex` into `packageName`. */
QUILLON_EXPORT QuillonBool GetPackageName(QuillonDiskDataBase* dataBase, uint32_t packageIndex,
                                          QuillonChar* packageName, uint32_t packageNameCount);

/* Ordinal 7. Number of packages; 0 when there is no usable handle. */
QUILLON_EXPORT uint32_t GetPackagesCount(QuillonDiskDataBase* dataBase);

/* Ordinal 8. Opens the database file at `path`; NULL on any failure. */
QUILLON_EXPORT QuillonDiskDataBase* OpenDiskDataBase(const QuillonChar* path);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_QUILLON_H_ */
