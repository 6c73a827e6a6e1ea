// The DBF driver's work-area record and the entry points the drivers built on it (DBFDBT,
// DBFNTX) share. The byte layout of the file is in dbfformat.h.
//
// Record states (every slot keeps them):
//  1. At the end position recNo = recCount + 1, positioned is false, the buffer holds the blank
//     record and counts as valid, bof and eof are set.
//  2. Otherwise recNo is in 1..recCount; validBuffer says whether the buffer holds that record
//     (it is read lazily, on first access).
//  3. hot means the buffer was changed and is written back (goCold) before the area moves,
//     flushes or closes; appended means the record is new and the header's count is stale.
//  4. The read-ahead cache (exclusive tables read in sequence, or without a view, see 5) holds
//     cacheCount records from cacheFirst as they are on disk: every record write updates the
//     cached copy, and a record count that shrinks drops the cache (vl_dbfSetRecCount). Shared
//     tables are never cached, since other processes change them.
//  5. Exclusive tables read records met out of order (seeks) through a view of the file (a
//     shared mapping) instead of a system call each; records read in sequence come through the
//     read-ahead, so that a scan of a large table does not make all of it resident in the
//     process. The view holds no copy of its own: the mapping shows the file's cached pages,
//     which every write of this process changes at once, so it cannot go stale; the write-behind
//     run is flushed before it is read, as before any file read. It reaches well past the
//     table's end, so that appends stay in it, and is mapped again larger when a record lies
//     beyond. A record the view cannot give (the file cut short by another process) or whose
//     last byte is zero (as the bytes past the end of a cut file read) is read from the file.
//  6. The write-behind run (exclusive tables only) holds pendingCount consecutive records from
//     pendingFirst that are newer than the file. It is written out (vl_dbfFlushWrites) before
//     the file is read, measured or its header rewritten, on DBCOMMIT and on close; a record in
//     it is read from it. Anything that reads or writes the data file by itself must flush it
//     first.
#pragma once

#include <cstdint>

#include "../platform/filesys.h"
#include "../rtl/cdp.h"
#include "rddapi.h"

struct VlDbfHealLog;

struct VlDbfArea {
  VlArea area;  // the common record comes first
  VlFHandle dataFile;
  VlFHandle memoFile;
  uint16_t headerLen;
  uint16_t recordLen;
  uint16_t fileRecordLen;  // what the header claims; open checks it against the fields
  uint32_t recCount;
  char* dataName;
  char* memoName;
  uint16_t memoBlockSize;
  // Exclusive memo files only: the next free block and the file's end as the memo layer last
  // left them (memoKnown), and whether the next free block still has to reach the file's header.
  bool memoKnown;
  bool memoHeaderDirty;
  uint32_t memoNext;
  uint64_t memoEnd;
  bool hasMemo;
  bool structIdx;
  bool dataNeedsCommit;
  bool memoNeedsCommit;
  uint8_t version;
  uint8_t codePageByte;  // header byte 29, carried over
  bool shared;
  bool readOnly;
  uint32_t* fieldOffsets;
  uint8_t* record;
  uint8_t* blank;  // the blank record, built on first use: appends copy it whole
  bool validBuffer;
  bool positioned;
  uint32_t recNo;
  bool hot;
  bool appended;
  bool deleted;
  bool encrypted;
  bool updateHeader;
  bool fileLocked;
  bool headerLocked;
  VlRelInfo* pendingRel;
  uint8_t lastUpdate[3];  // year - 1900, month, day
  uint8_t lockScheme;
  uint32_t* locks;  // locked record numbers, in locking order
  uint32_t lockCount;
  uint32_t lockCapacity;
  const VlCodePage* cdp;  // code page of the table's text (the program's unless the open named one)
  // Read-ahead of consecutive records.
  uint8_t* cache;
  uint32_t cacheFirst;
  uint32_t cacheCount;
  uint32_t cacheCapacity;  // records
  uint32_t lastRead;       // record of the previous disk read, to detect sequential access
  // Mapped view of the data file (exclusive tables); viewFailed once it cannot serve this file.
  VlFsView view;
  bool viewFailed;
  // Write-behind of consecutive records.
  uint8_t* pending;
  uint32_t pendingFirst;
  uint32_t pendingCount;
  // Written runs that follow one another, not yet handed to the disk's writeback.
  uint64_t writtenFrom;
  uint64_t writtenBytes;
  // Damage met while reading this table and how the reading healed it (dbfheal.cpp); null
  // while there is none.
  VlDbfHealLog* heal;
};

inline VlDbfArea* vl_dbfArea(VlArea* area) { return reinterpret_cast<VlDbfArea*>(area); }

// The DBF slots, for drivers that call them as their parent's.
const VlRddFuncs* vl_dbfTable();
// Writes the write-behind run to the file; raises "Write error" and fails when it cannot.
VlStatus vl_dbfFlushWrites(VlDbfArea* a);
// Reads the current record into the buffer when it is not there yet.
VlStatus vl_dbfReadRecord(VlDbfArea* a);
// Sets the record count (dropping read-ahead that no longer matches) and recomputes it from
// the file's size; the latter honours the end-of-file byte after the header's count.
void vl_dbfSetRecCount(VlDbfArea* a, uint32_t count);
VlStatus vl_dbfCountRecords(VlDbfArea* a);
// Whether the record is in the area's list of locked records.
bool vl_dbfIsLocked(const VlDbfArea* a, uint32_t rec);
// Slots of the DBF driver kept in files of their own (dbf1lock.cpp, dbf1pack.cpp).
VlStatus vl_dbfRawLock(VlArea* area, uint16_t action, uint32_t rec);
VlStatus vl_dbfLock(VlArea* area, VlLockInfo* info);
VlStatus vl_dbfPack(VlArea* area);
VlStatus vl_dbfZap(VlArea* area);
VlStatus vl_dbfSort(VlArea* area, VlSortInfo* info);
// Address space a view of a table keeps past its end (or half the table, when more), so that
// appends stay in it; and whether exclusive tables are read through views at all. Tests change
// both to reach the remapping and the read-ahead.
extern uint64_t vl_dbfViewMargin;
extern bool vl_dbfViews;
// Whether the record transfer may carry values already in a field's stored form as bytes; tests
// turn it off to compare with converting every value.
extern bool vl_transferBytes;
// Sort files up to this size are sorted in memory, larger ones record by record on disk.
extern uint64_t vl_dbfSortMemoryLimit;
// ---- damage healed on reading (dbfheal.cpp) ----
// A table is read as soundly as its bytes allow: a header length that does not lead to the
// records is replaced by the one that does, bytes past the last record that are no record end
// the table, values whose bytes do not parse read as the canonical blank or the part that
// parses, and memo pointers that lead to no block of the memo file read as the empty text. Each
// such reading is noted here, so that a program copying the table can say what the copy changed.
enum VlDbfHeal : uint8_t {
  VL_HEAL_HEADERLEN,  // the header length (from) did not lead to the records; read at (to)
  VL_HEAL_COUNT,      // the header's record count (from) is not the count of records (to)
  VL_HEAL_AFTEREOF,   // bytes after the end-of-file byte that follows the last record
  VL_HEAL_PARTIAL,    // a record cut short at the end of the file (its bytes)
  VL_HEAL_GARBAGE,    // bytes past the last record that are no record (records' worth, bytes)
  VL_HEAL_FLAG,       // records whose deletion flag is none of the four; read as active
  VL_HEAL_NUMBER,     // numbers that do not parse, or that a copy would write as another value
  VL_HEAL_DATE,       // dates that are no date; read as the empty date
  VL_HEAL_LOGICAL,    // logical bytes outside T t Y y F f N n ? and blank; read as false
  VL_HEAL_MEMO,       // memo pointers that lead to no text of the memo file; read as empty
  VL_HEAL_KINDS
};
// Notes damage of one value (field 1..n) or of the record itself (field 0); noting the same
// one again (a record read twice) changes nothing.
void vl_dbfHealValue(VlDbfArea* a, VlDbfHeal kind, uint32_t rec, uint16_t field);
// Notes a fact about the table as a whole (from and to as the kinds above say).
void vl_dbfHealFact(VlDbfArea* a, VlDbfHeal kind, uint64_t from, uint64_t to);
void vl_dbfHealFree(VlDbfArea* a);
// The kind of damage a value of this field type that is not sound is.
VlDbfHeal vl_dbfHealKindOf(VlType type);

// ---- field bytes, for the record transfer ----
// Whether a field's bytes in this driver's record buffer are its value in a DBF field's form (a
// character field in the program's code page, a number, date or logical), for a target that
// stores values in that form (when vl_dbfValueIsCanonical says the bytes are what putValue
// would write).
bool vl_dbfCanGiveBytes(VlArea* source, uint16_t sourceField);
// Whether bytes of a value in a DBF field of this type, length and decimals, in the program's
// code page, can be stored as they stand in the target field (when vl_dbfValueIsCanonical says
// they are what putValue would write): the target of this driver's family, the field alike.
bool vl_dbfCanTakeBytes(VlArea* target, uint16_t targetField, VlType type, uint16_t len, uint16_t dec);
// The current record's bytes (read first); null when it cannot be read.
const uint8_t* vl_dbfRecordBytes(VlArea* area);
// The current record's buffer for writing field bytes into, made ready as putValue makes it
// (the record hot, its deletion flag byte set); null at the end position or on failure (the
// error raised).
uint8_t* vl_dbfRecordForFields(VlArea* area);
// Where a field (1..n) starts in the record.
uint32_t vl_dbfFieldOffset(VlArea* area, uint16_t index);

// Whole records between two tables whose fields all travel as bytes at the same offsets
// (recordBytes: the bytes after the deletion flag that those fields cover). They may when both
// tables are this driver's family, exclusive, of that record length, the target writable, and
// neither has a filter, an order, a relation or SET DELETED to honour.
bool vl_dbfCanCopyRecords(VlArea* source, VlArea* target, uint32_t recordBytes);
// A field whose bytes must be canonical (vl_dbfValueIsCanonical) for its record to travel whole.
struct VlDbfByteCheck {
  VlType type;
  uint16_t len, dec;
  uint32_t offset;
};
// Appends to the target, as they stand, the source's records from its current one on, while
// each has a plain deletion flag and canonical bytes in every checked field; stops at the first
// that has not (the caller copies that one value by value) and leaves the source on it, or at
// its end. Returns the number appended; *failed when a record could not be read or written
// (the error raised).
uint32_t vl_dbfAppendWholeRecords(VlArea* source, VlArea* target, const VlDbfByteCheck* checks, size_t count,
                                  bool* failed);

// Raises a driver error built from a subcode (generic code, description) for the area.
unsigned vl_dbfError(VlDbfArea* a, int subCode, const char* fileName, int osCode, unsigned flags);
