// The base work area: the implementation every driver inherits for the slots it does not
// replace — field list, filter and locate scope, relations, record loops, errors — and the
// "Operation not supported" answer for everything that needs a real table.
#include <cstdio>
#include <cstring>

#include "../macro/rt/macrort.h"
#include "../rtl/console.h"
#include "../rtl/set.h"
#include "../vm/arrays.h"
#include "../vm/extend.h"
#include "../vm/vm.h"
#include "../vm/vmcall.h"
#include "../vm/xmem.h"
#include "rddapi.h"

namespace {

// Releases the held item and nulls the caller's pointer, so a second call on the same slot (close,
// then release) does nothing; a null slot is accepted.
void releaseItem(VlItem*& item) {
  if (item) {
    vl_itemRelease(item);
    item = nullptr;
  }
}

// A held copy of value, or null for a null or NIL value.
VlItem* heldCopy(const VlItem* value) {
  if (!value || VL_IS_NIL(value)) return nullptr;
  return vl_itemNew(value);
}

// ---- not supported ----
template <typename... A>
VlStatus unsupported(VlArea* area, A...) {
  // The extra arguments are taken and ignored, so one instance of this template fits whatever
  // signature a table slot has; every such slot raises "Operation not supported" and returns
  // VL_FAILURE.
  return vl_waUnsupported(area);
}

// ---- flags ----
VlStatus waBof(VlArea* area, bool* out) {
  *out = area->bof;
  return VL_SUCCESS;
}
// Like bof, eof and found only read the flags the movement and seek slots leave behind; none of
// them moves the area.
VlStatus waEof(VlArea* area, bool* out) {
  *out = area->eof;
  return VL_SUCCESS;
}
VlStatus waFound(VlArea* area, bool* out) {
  *out = area->found;
  return VL_SUCCESS;
}

// ---- movement through the filter ----
VlStatus waSkip(VlArea* area, long n) {
  // A zero skip goes straight to skipRaw with 0: the filter is not tested and the top and bottom
  // flags stay as they are.
  if (n == 0) return VL_SELF(area, skipRaw, 0);
  // Any real move leaves the top or bottom position; skipFilter reads bottom to decide where a
  // backward search that finds nothing ends.
  area->top = area->bottom = false;
  long dir = n > 0 ? 1 : -1;
  // The count is taken unsigned so that negating the most negative long cannot overflow; e.g. n =
  // -3 gives dir -1 and count 3.
  unsigned long count = n > 0 ? static_cast<unsigned long>(n) : 0ul - static_cast<unsigned long>(n);
  while (count > 0) {
    if (VL_SELF(area, skipRaw, dir) != VL_SUCCESS) return VL_FAILURE;
    if (VL_SELF(area, skipFilter, dir) != VL_SUCCESS) return VL_FAILURE;
    // A step that ran into bof is not counted and ends the loop, while a step that reached eof is
    // counted first; either way no further step is tried.
    if (area->bof) break;
    --count;
    if (area->eof) break;
  }
  // A backward move that found no record at all ends at the end position: eof stays set there,
  // or the blank end record would pass for a real one.
  if (dir < 0) {
    if (!(area->bof && area->eof)) area->eof = false;
  } else {
    // A forward move always clears bof, even one that ended at the end position.
    area->bof = false;
  }
  return VL_SUCCESS;
}

VlStatus waSkipFilter(VlArea* area, long dir) {
  // With SET DELETED off and no filter block every record qualifies, so the record skipRaw reached
  // stays current.
  if (!vl_set.deleted && !area->filterBlock) return VL_SUCCESS;
  // Read before the loop, because the skipRaw calls below may change it; true means the backward
  // search began at the bottom.
  bool wasBottom = area->bottom;
  while (!area->bof && !area->eof) {
    bool passes = true;
    if (area->filterBlock) {
      if (VL_SELF(area, evalBlock, area->filterBlock) != VL_SUCCESS) return VL_FAILURE;
      // A filter result that is not logical counts as passing; only a logical false rejects the
      // record.
      passes = !VL_IS_LOGICAL(area->result) || vl_itemGetL(area->result);
    }
    if (passes) {
      // The deleted test runs only with SET DELETED on, and only for a record the filter already
      // accepted.
      if (!vl_set.deleted) break;
      bool deleted = false;
      if (VL_SELF(area, deleted, &deleted) != VL_SUCCESS) return VL_FAILURE;
      if (!deleted) break;
    }
    // A rejected record is stepped past in the same direction, until one qualifies or the move
    // meets bof or eof.
    if (VL_SELF(area, skipRaw, dir) != VL_SUCCESS) return VL_FAILURE;
  }
  // Running off the top: from the bottom no record qualifies at all, so the area goes to the end
  // position; otherwise goTop finds the first qualifying record and bof is set again afterwards so
  // the caller still sees that the top was passed.
  if (area->bof && dir < 0) {
    if (wasBottom) return VL_SELF(area, goTo, 0);  // nothing qualifies: the end position
    VlStatus status = VL_SELF(area, goTop);
    area->bof = true;
    return status;
  }
  return VL_SUCCESS;
}

// ---- fields ----
VlStatus waAddField(VlArea* area, VlFieldInfo* info) {
  // Fields fill the slots made by setFieldExtent in order, so it must be called first; a full
  // extent or a missing name fails without adding anything.
  if (area->fieldCount >= area->fieldExtent || !info->name) return VL_FAILURE;
  const char* name = info->name;
  while (*name == ' ') ++name;
  // Leading blanks and trailing blanks, tabs and line ends are cut, e.g. "  Name \r\n" becomes
  // "Name"; a name made only of these fails.
  size_t len = std::strlen(name);
  while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == '\t' || name[len - 1] == '\r' || name[len - 1] == '\n'))
    --len;
  if (len == 0) return VL_FAILURE;
  char buffer[VL_RDD_FIELDNAME_BUF];
  // Longer names are cut to VL_SYMBOL_NAME_LEN characters, so two names that differ only after
  // that point give the same symbol.
  if (len > VL_SYMBOL_NAME_LEN) len = VL_SYMBOL_NAME_LEN;
  std::memcpy(buffer, name, len);
  buffer[len] = '\0';

  VlField* field = &area->fields[area->fieldCount];
  // The field holds the symbol for its name; fieldName and fieldInfo read the name back from the
  // symbol.
  field->sym = vl_dynsymGet(buffer);
  field->type = info->type;
  field->typeExt = info->typeExt;
  field->len = info->len;
  field->dec = info->dec;
  field->area = area->areaNum;
  field->next = nullptr;
  // Each new field is linked from the one before it, so the fields form a chain in order with a
  // null next at the end.
  if (area->fieldCount > 0) area->fields[area->fieldCount - 1].next = field;
  ++area->fieldCount;
  return VL_SUCCESS;
}

VlStatus waSetFieldExtent(VlArea* area, uint16_t count) {
  // Any earlier field list is dropped, with the fields in it; the new one has count zeroed slots
  // and no fields yet, and a count of 0 leaves fields null.
  if (area->fields) vl_xfree(area->fields);
  area->fields = nullptr;
  area->fieldExtent = count;
  area->fieldCount = 0;
  if (count) {
    area->fields = static_cast<VlField*>(vl_xgrab(count * sizeof(VlField)));
    std::memset(area->fields, 0, count * sizeof(VlField));
  }
  return VL_SUCCESS;
}

// Rows {name, type letter, length, decimals} into field descriptions.
VlStatus waCreateFields(VlArea* area, VlItem* structure) {
  uint32_t rows = vl_arrayLen(structure);
  // More than 65535 rows cannot be held in the 16-bit extent, so the call fails before the field
  // list is touched.
  if (rows > 0xFFFF) return VL_FAILURE;
  if (VL_SELF(area, setFieldExtent, static_cast<uint16_t>(rows)) != VL_SUCCESS) return VL_FAILURE;
  for (uint32_t i = 1; i <= rows; ++i) {
    VlItem* row = vl_arrayGetItemPtr(structure, i);
    // A row that is not an array fails the whole call; the fields already added stay in the new
    // list.
    if (!row || !VL_IS_ARRAY(row)) return VL_FAILURE;
    int64_t len = vl_arrayGetNLL(row, 3);
    int64_t dec = vl_arrayGetNLL(row, 4);
    // Negative lengths and decimals count as 0.
    if (len < 0) len = 0;
    if (dec < 0) dec = 0;
    const char* letterText = vl_arrayGetCPtr(row, 2);
    // Only the first character of the type text counts, upper-cased, so "n" and "Numeric" both
    // give N.
    char letter = letterText[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');

    VlFieldInfo info{};
    info.name = vl_arrayGetCPtr(row, 1);
    switch (letter) {
      case '2':
      case '4':
        info.type = VL_IT_INTEGER;
        // The letters 2 and 4 give an integer of that many bytes.
        info.len = static_cast<uint16_t>(letter - '0');
        break;
      case '8':
      case 'B':
        // 8 and B give an 8-byte double whatever length was asked for; its decimals are kept, up
        // to 255.
        if (dec > 255) return VL_FAILURE;
        info.type = VL_IT_DOUBLE;
        info.len = 8;
        info.dec = static_cast<uint16_t>(dec);
        break;
      case 'C':
        // Lengths above what the descriptor's two bytes hold would be cut silently.
        if (len > 0xFFFF) return VL_FAILURE;
        info.type = VL_IT_STRING;
        info.len = static_cast<uint16_t>(len);
        break;
      case 'D':
        info.type = VL_IT_DATE;
        // A date is 3 bytes only when 3 is asked for, else 8 whatever length was given.
        info.len = len == 3 ? 3 : 8;
        break;
      case 'F':
      case 'N':
        // F and N are both numeric, with length and decimals each at most 255.
        if (len > 255 || dec > 255) return VL_FAILURE;
        info.type = VL_IT_LONG;
        info.len = static_cast<uint16_t>(len);
        info.dec = static_cast<uint16_t>(dec);
        break;
      case 'I':
        info.type = VL_IT_INTEGER;
        info.len = (len == 1 || len == 2 || len == 3 || len == 4 || len == 8) ? static_cast<uint16_t>(len) : 4;
        break;
      case 'L':
        info.type = VL_IT_LOGICAL;
        info.len = 1;
        break;
      case 'M':
        info.type = VL_IT_MEMO;
        // A memo is 4 bytes when 4 is asked for, else 10.
        info.len = len == 4 ? 4 : 10;
        break;
      default:
        return VL_FAILURE;
    }
    // Added through the area's own addField slot, so the name trimming and any driver override
    // apply.
    if (VL_SELF(area, addField, &info) != VL_SUCCESS) return VL_FAILURE;
  }
  return VL_SUCCESS;
}

VlStatus waFieldCount(VlArea* area, uint16_t* out) {
  *out = area->fieldCount;
  return VL_SUCCESS;
}

const char* typeLetter(VlType type) {
  switch (type) {
    case VL_IT_STRING: return "C";
    case VL_IT_LOGICAL: return "L";
    case VL_IT_MEMO: return "M";
    case VL_IT_DATE: return "D";
    case VL_IT_LONG: return "N";
    case VL_IT_INTEGER: return "I";
    case VL_IT_DOUBLE: return "B";
    default: return "U";
  }
}

VlStatus waFieldInfo(VlArea* area, uint16_t index, uint16_t code, VlItem* out) {
  // index is 1-based; 0 or a number above the field count fails.
  if (index == 0 || index > area->fieldCount) return VL_FAILURE;
  const VlField* field = &area->fields[index - 1];
  switch (code) {
    case VL_DBS_NAME: vl_itemPutC(out, field->sym->symbol->name); break;
    // A type outside the listed ones is reported as U.
    case VL_DBS_TYPE: vl_itemPutC(out, typeLetter(field->type)); break;
    case VL_DBS_LEN: vl_itemPutNI(out, field->len); break;
    case VL_DBS_DEC: vl_itemPutNI(out, field->dec); break;
    default: return VL_FAILURE;
  }
  return VL_SUCCESS;
}

VlStatus waFieldName(VlArea* area, uint16_t index, char* buffer) {
  if (index == 0 || index > area->fieldCount) return VL_FAILURE;
  // The name is cut to fit VL_RDD_FIELDNAME_BUF bytes with its terminator.
  std::snprintf(buffer, VL_RDD_FIELDNAME_BUF, "%s", area->fields[index - 1].sym->symbol->name);
  return VL_SUCCESS;
}

VlStatus waAlias(VlArea* area, char* buffer) {
  // An area without an alias symbol answers the empty text.
  std::snprintf(buffer, VL_RDD_NAME_LEN + 1, "%s", area->alias ? area->alias->symbol->name : "");
  return VL_SUCCESS;
}

// ---- filter and locate ----
VlStatus waClearFilter(VlArea* area) {
  // Both the block and its text are released and no filter is marked active; skipFilter tests
  // filterBlock itself.
  releaseItem(area->filterBlock);
  releaseItem(area->filterText);
  area->filterActive = false;
  return VL_SUCCESS;
}

VlStatus waClearLocate(VlArea* area) {
  // Each of the VL_LOCATE_ITEMS locate slots is released and left null.
  for (VlItem*& item : area->locate) releaseItem(item);
  return VL_SUCCESS;
}

VlStatus waFilterText(VlArea* area, VlItem* out) {
  // With no filter text the answer is the empty text.
  if (area->filterText) vl_itemCopy(out, area->filterText);
  else vl_itemPutC(out, "");
  return VL_SUCCESS;
}

VlStatus waSetFilter(VlArea* area, VlFilterInfo* info) {
  // The old filter is released first through the slot; a NIL block or text stays null, yet the
  // filter is still marked active.
  if (VL_SELF(area, clearFilter) != VL_SUCCESS) return VL_FAILURE;
  area->filterBlock = heldCopy(info->block);
  area->filterText = heldCopy(info->text);
  area->filterActive = true;
  return VL_SUCCESS;
}

VlStatus waSetLocate(VlArea* area, VlScopeInfo* scope) {
  if (VL_SELF(area, clearLocate) != VL_SUCCESS) return VL_FAILURE;
  // The order of this list fixes which locate slot holds which scope part.
  VlItem* items[VL_LOCATE_ITEMS] = {scope->forBlock, scope->forText, scope->whileBlock, scope->whileText,
                                    scope->next,     scope->record,  scope->rest};
  // Null or NIL parts leave their slot null.
  for (int i = 0; i < VL_LOCATE_ITEMS; ++i) area->locate[i] = heldCopy(items[i]);
  return VL_SUCCESS;
}

// ---- relations ----
void releaseRelation(VlRelInfo* rel) {
  // Frees the key block, the key text and the relation record; the child is not touched, so the
  // relation must already have been ended on it.
  releaseItem(rel->keyBlock);
  releaseItem(rel->keyText);
  vl_xfree(rel);
}

// Runs the child's childEnd with the child selected, then reselects what was current.
void endOnChild(VlRelInfo* rel) {
  uint16_t previous = vl_rddGetCurrentWorkAreaNumber();
  vl_rddSelectWorkAreaNumber(rel->child->areaNum);
  // childEnd runs while the child is current, so any scope it clears belongs to that area.
  VL_SELF(rel->child, childEnd, rel);
  vl_rddSelectWorkAreaNumber(previous);
}

VlStatus waClearRel(VlArea* area) {
  VlRelInfo* rel = area->relations;
  // The list is detached before the loop, so while each child ends its relation the parent already
  // shows none.
  area->relations = nullptr;
  while (rel) {
    VlRelInfo* next = rel->next;
    endOnChild(rel);
    releaseRelation(rel);
    rel = next;
  }
  return VL_SUCCESS;
}

VlStatus waSyncChildren(VlArea* area) {
  // Children are synced in the order the relations were set; the first failure stops the rest.
  for (VlRelInfo* rel = area->relations; rel; rel = rel->next)
    if (VL_SELF(rel->child, childSync, rel) != VL_SUCCESS) return VL_FAILURE;
  return VL_SUCCESS;
}

VlStatus waChildStart(VlArea* area, VlRelInfo*) {
  // The parent count lets close know that other areas hold relations to this one.
  ++area->parents;
  return VL_SUCCESS;
}

VlStatus waChildEnd(VlArea* area, VlRelInfo* rel) {
  // A scoped relation set the child's top and bottom scopes to the key (relEval), so ending it
  // clears both; the results of these calls are not checked.
  if (rel->scoped) {
    VlItem nil;
    nil.type = VL_IT_NIL;
    VlOrderInfo info{};
    info.newValue = &nil;
    info.result = &nil;
    VL_SELF(area, orderInfo, VL_DBOI_SCOPETOPCLEAR, &info);
    VL_SELF(area, orderInfo, VL_DBOI_SCOPEBOTTOMCLEAR, &info);
    vl_itemClear(&nil);
  }
  // The count never goes below zero.
  if (area->parents > 0) --area->parents;
  return VL_SUCCESS;
}

VlStatus waRelArea(VlArea* area, uint16_t n, uint16_t* out) {
  *out = 0;
  uint16_t i = 1;
  for (VlRelInfo* rel = area->relations; rel; rel = rel->next, ++i) {
    if (i == n) {
      *out = rel->child->areaNum;
      return VL_SUCCESS;
    }
  }
  return VL_FAILURE;
}

VlStatus waRelText(VlArea* area, uint16_t n, VlItem* out) {
  uint16_t i = 1;
  for (VlRelInfo* rel = area->relations; rel; rel = rel->next, ++i) {
    if (i == n) {
      // A string key text is cut to 256 characters; no key text or one that is not a string
      // answers the empty text.
      if (rel->keyText && VL_IS_STRING(rel->keyText))
        vl_itemPutCL(out, vl_itemGetCPtr(rel->keyText), vl_itemGetCLen(rel->keyText) > 256 ? 256 : vl_itemGetCLen(rel->keyText));
      else vl_itemPutC(out, "");
      return VL_SUCCESS;
    }
  }
  vl_itemPutC(out, "");
  return VL_FAILURE;
}

VlStatus waSetRel(VlArea* area, VlRelInfo* info) {
  auto* rel = static_cast<VlRelInfo*>(vl_xgrab(sizeof(VlRelInfo)));
  rel->keyBlock = heldCopy(info->keyBlock);
  rel->keyText = heldCopy(info->keyText);
  rel->scoped = info->scoped;
  rel->parent = area;
  rel->child = info->child;
  rel->next = nullptr;
  // The new relation goes at the end of the list, so relArea and relText number relations in the
  // order they were set.
  VlRelInfo** tail = &area->relations;
  while (*tail) tail = &(*tail)->next;
  *tail = rel;
  // The child is told last; childStart counts one more parent for it.
  return VL_SELF(rel->child, childStart, rel);
}

VlStatus waRelEval(VlArea* area, VlRelInfo* rel) {
  // The key is evaluated with the parent's block; a failure leaves the child where it is.
  VlStatus status = VL_SELF(area, evalBlock, rel->keyBlock);
  if (status != VL_SUCCESS) return status;
  VlItem key;
  key.type = VL_IT_NIL;
  vl_itemMove(&key, area->result);
  // The key is moved out of result and result left NIL, so the child's calls below work on a key
  // no later evaluation can change.
  area->result->type = VL_IT_NIL;

  VlArea* child = rel->child;
  VlItem order;
  order.type = VL_IT_NIL;
  VlOrderInfo info{};
  info.result = &order;
  // The child's current order number decides the lookup: with an order the key is sought, with
  // order 0 it is taken as a record id for goToId; a failing orderInfo returns its status without
  // moving.
  status = VL_SELF(child, orderInfo, VL_DBOI_NUMBER, &info);
  if (status == VL_SUCCESS && vl_itemGetNI(&order) != 0) {
    if (rel->scoped) {
      VlItem dummy;
      dummy.type = VL_IT_NIL;
      info.newValue = &key;
      info.result = &dummy;
      // Both scopes are set to the key, so the child then shows only records matching it; the
      // scope results are not checked.
      VL_SELF(child, orderInfo, VL_DBOI_SCOPETOP, &info);
      VL_SELF(child, orderInfo, VL_DBOI_SCOPEBOTTOM, &info);
      vl_itemClear(&dummy);
    }
    status = VL_SELF(child, seek, false, &key, false);
  } else if (status == VL_SUCCESS) {
    status = VL_SELF(child, goToId, &key);
  }
  vl_itemClear(&order);
  vl_itemClear(&key);
  return status;
}

// ---- whole-area operations ----
VlStatus waClose(VlArea* area) {
  // The results are ignored, so a failure in one step does not stop the close.
  VL_SELF(area, clearFilter);
  VL_SELF(area, clearRel);
  VL_SELF(area, clearLocate);
  // Only an area that is some relation's child walks every open area; each relation pointing to it
  // is unlinked, ended on it and freed.
  if (area->parents > 0) {
    uint16_t count = vl_rddAreaCount();
    for (uint16_t pos = 1; pos <= count; ++pos) {
      VlArea* parent = vl_rddAreaAtPosition(pos);
      if (!parent) continue;
      VlRelInfo** link = &parent->relations;
      while (*link) {
        VlRelInfo* rel = *link;
        if (rel->child == area) {
          *link = rel->next;
          endOnChild(rel);
          releaseRelation(rel);
        } else {
          link = &rel->next;
        }
      }
    }
  }
  // The alias symbol stops pointing at this area.
  if (area->alias) area->alias->area = 0;
  return VL_SUCCESS;
}

VlStatus waInfo(VlArea* area, uint16_t code, VlItem* item) {
  switch (code) {
    // The base area is no DBF, cannot take a whole record and is not encrypted, so these answer
    // false.
    case VL_DBI_ISDBF:
    case VL_DBI_CANPUTREC:
    case VL_DBI_ISENCRYPTED: vl_itemPutL(item, false); break;
    case VL_DBI_CHILDCOUNT: {
      int n = 0;
      for (VlRelInfo* rel = area->relations; rel; rel = rel->next) ++n;
      vl_itemPutNI(item, n);
      break;
    }
    case VL_DBI_BOF: vl_itemPutL(item, area->bof); break;
    case VL_DBI_EOF: vl_itemPutL(item, area->eof); break;
    case VL_DBI_DBFILTER:
      if (area->filterText) vl_itemCopy(item, area->filterText);
      else vl_itemPutC(item, "");
      break;
    case VL_DBI_FOUND: vl_itemPutL(item, area->found); break;
    case VL_DBI_FCOUNT: vl_itemPutNI(item, area->fieldCount); break;
    case VL_DBI_ALIAS: {
      char alias[VL_RDD_NAME_LEN + 1];
      if (VL_SELF(area, alias, alias) != VL_SUCCESS) return VL_FAILURE;
      vl_itemPutC(item, alias);
      break;
    }
    case VL_DBI_RDD_VERSION:
    // Version and build answer the empty text.
    case VL_DBI_RDD_BUILD: vl_itemPutC(item, ""); break;
    // Codes not listed fail.
    default: return VL_FAILURE;
  }
  return VL_SUCCESS;
}

VlStatus waNewArea(VlArea* area) {
  // The result item that evalBlock and compile write into.
  area->result = vl_itemNew(nullptr);
  area->relations = nullptr;
  area->parents = 0;
  // Field names are taken as at most 10 characters long by default.
  area->maxFieldNameLen = 10;
  return VL_SUCCESS;
}

// The area record itself is freed last, so nothing may use area after this call.
VlStatus waRelease(VlArea* area) {
  if (area->fields) vl_xfree(area->fields);
  area->fields = nullptr;
  releaseItem(area->result);
  // Normally close has emptied these; an area released without a close must not leak them.
  releaseItem(area->filterBlock);
  releaseItem(area->filterText);
  for (VlItem*& item : area->locate) releaseItem(item);
  // An order condition left over from orderCondition is freed here as well.
  if (area->orderCond) {
    vl_rddOrderCondRelease(area->orderCond);
    area->orderCond = nullptr;
  }
  vl_xfree(area);
  return VL_SUCCESS;
}

VlStatus waStructSize(VlArea*, uint16_t* size) {
  *size = sizeof(VlArea);
  return VL_SUCCESS;
}

VlStatus waSysName(VlArea*, char* buffer) {
  buffer[0] = '\0';
  return VL_SUCCESS;
}

// A scope item's number, 0 when absent.
long scopeNumber(const VlItem* item) { return item && VL_IS_NUMERIC(item) ? vl_itemGetNL(item) : 0; }

VlStatus waDbEval(VlArea* area, VlDbEvalInfo* info) {
  VlScopeInfo& scope = info->scope;
  // The scope decides the start: a record goes to that record, a NEXT count starts here, WHILE or
  // REST start here too, and anything else starts at the top.
  bool hasRecord = scope.record && !VL_IS_NIL(scope.record);
  bool hasNext = scope.next && !VL_IS_NIL(scope.next);
  bool hasWhile = scope.whileBlock && VL_IS_BLOCK(scope.whileBlock);
  bool hasFor = scope.forBlock && VL_IS_BLOCK(scope.forBlock);
  bool rest = scope.rest && vl_itemGetL(scope.rest);
  long remaining = 0;
  if (hasRecord) {
    if (VL_SELF(area, goToId, scope.record) != VL_SUCCESS) return VL_FAILURE;
  } else if (hasNext) {
    remaining = scopeNumber(scope.next);
    // A NEXT count below 1 evaluates nothing; e.g. NEXT 0 returns at once.
    if (remaining < 1) return VL_SUCCESS;
  } else if (!hasWhile && !rest) {
    if (VL_SELF(area, goTop) != VL_SUCCESS) return VL_FAILURE;
  }
  for (;;) {
    bool eof = true;
    if (VL_SELF(area, eof, &eof) != VL_SUCCESS) return VL_FAILURE;
    // eof is asked through the slot on each pass, so a driver's own eof is honoured.
    if (eof) break;
    if (hasWhile) {
      if (VL_SELF(area, evalBlock, scope.whileBlock) != VL_SUCCESS) return VL_FAILURE;
      // A false WHILE result ends the whole loop, while a false FOR result only passes over the
      // record.
      if (!vl_itemGetL(area->result)) break;
    }
    bool chosen = true;
    if (hasFor) {
      if (VL_SELF(area, evalBlock, scope.forBlock) != VL_SUCCESS) return VL_FAILURE;
      chosen = vl_itemGetL(area->result);
    }
    if (chosen && VL_SELF(area, evalBlock, info->block) != VL_SUCCESS) return VL_FAILURE;
    // A single record is evaluated at most once.
    if (hasRecord) break;
    // NEXT 3 evaluates the current record and the next two, then stops without a third skip.
    if (hasNext && --remaining < 1) break;
    // The move goes through the skip slot, so the filter and SET DELETED apply to the records
    // visited.
    if (VL_SELF(area, skip, 1) != VL_SUCCESS) return VL_FAILURE;
  }
  return VL_SUCCESS;
}

VlStatus waTrans(VlArea*, VlTransInfo*) {
  const char* text = "\nTODO: vl_waTrans()\n";
  vl_conOutStd(text, std::strlen(text));
  return VL_SUCCESS;
}

VlStatus waTransRec(VlArea*, VlTransInfo*) {
  const char* text = "\nTODO: vl_waTransRec()\n";
  vl_conOutStd(text, std::strlen(text));
  return VL_SUCCESS;
}

VlStatus waOrderCondition(VlArea* area, VlOrderCondInfo* cond) {
  // The area takes over cond and frees any earlier condition first; release frees the one left at
  // the end.
  if (area->orderCond) vl_rddOrderCondRelease(area->orderCond);
  area->orderCond = cond;
  return VL_SUCCESS;
}

VlStatus waOrderInfo(VlArea*, uint16_t, VlOrderInfo*) {
  // The base area has no orders, so it raises an argument error with subcode 1015 and fails.
  vl_errRT_DBCMD(VL_EG_ARG, 1015, nullptr, "ORDERINFO");
  return VL_FAILURE;
}

unsigned waError(VlArea* area, VlItem* error) {
  char name[VL_RDD_NAME_LEN + 1] = "";
  VL_SELF(area, sysName, name);
  VlItem value;
  value.type = VL_IT_NIL;
  vl_itemPutC(&value, name[0] ? name : "???DRIVER");
  vl_objSendMsg(error, "_SUBSYSTEM", 1, &value);
  vl_itemPutNI(&value, VL_ERR_SEVERITY_ERROR);
  vl_objSendMsg(error, "_SEVERITY", 1, &value);
  vl_itemClear(&value);
  // The answer of vl_errLaunch is passed back to the caller of the raise.
  return vl_errLaunch(error);
}

VlStatus waEvalBlock(VlArea* area, VlItem* block) {
  uint16_t previous = vl_rddGetCurrentWorkAreaNumber();
  // The area is made current only while the block runs; the previous area is selected again
  // afterwards.
  bool switched = previous != area->areaNum;
  if (switched) vl_rddSelectWorkAreaNumber(area->areaNum);
  VlItem* value = vl_vmEvalBlock(block);
  // result is created if a release or earlier step left none.
  if (!area->result) area->result = vl_itemNew(nullptr);
  vl_itemCopy(area->result, value);
  if (switched) vl_rddSelectWorkAreaNumber(previous);
  // The block counts as failed when the VM has a request pending after it, whatever value it gave.
  return vl_vmRequestQuery() ? VL_FAILURE : VL_SUCCESS;
}

// An expression given as text becomes a codeblock in the result item: compiled once, it is
// evaluated per record like any block (evalBlock) and owns its code.
VlStatus waCompile(VlArea* area, const char* text) {
  // A null text fails; otherwise the compiled block is placed in result.
  if (!text) return VL_FAILURE;
  if (!area->result) area->result = vl_itemNew(nullptr);
  return vl_macroCompileBlock(text, std::strlen(text), area->result) ? VL_SUCCESS : VL_FAILURE;
}

VlRddFuncs makeBaseTable() {
  // Every slot starts empty, and each gets either a base method or unsupported, except exit, drop
  // and exists, which are left null.
  VlRddFuncs t{};
  t.bof = waBof;
  t.eof = waEof;
  t.found = waFound;
  t.goBottom = unsupported;
  t.goTo = unsupported;
  t.goToId = unsupported;
  t.goTop = unsupported;
  t.seek = unsupported;
  t.skip = waSkip;
  t.skipFilter = waSkipFilter;
  t.skipRaw = unsupported;
  t.addField = waAddField;
  t.append = unsupported;
  t.createFields = waCreateFields;
  t.deleteRec = unsupported;
  t.deleted = unsupported;
  t.fieldCount = waFieldCount;
  t.fieldDisplay = unsupported;
  t.fieldInfo = waFieldInfo;
  t.fieldName = waFieldName;
  t.flush = unsupported;
  t.getRec = unsupported;
  t.getValue = unsupported;
  t.getVarLen = unsupported;
  t.goCold = unsupported;
  t.goHot = unsupported;
  t.putRec = unsupported;
  t.putValue = unsupported;
  t.recall = unsupported;
  t.recCount = unsupported;
  t.recInfo = unsupported;
  t.recNo = unsupported;
  t.setFieldExtent = waSetFieldExtent;
  t.alias = waAlias;
  t.close = waClose;
  t.create = unsupported;
  t.info = waInfo;
  t.newArea = waNewArea;
  t.open = unsupported;
  t.release = waRelease;
  t.structSize = waStructSize;
  t.sysName = waSysName;
  t.dbEval = waDbEval;
  t.pack = unsupported;
  t.packRec = unsupported;
  t.sort = unsupported;
  t.trans = waTrans;
  t.transRec = waTransRec;
  t.zap = unsupported;
  t.childEnd = waChildEnd;
  t.childStart = waChildStart;
  t.childSync = unsupported;
  t.syncChildren = waSyncChildren;
  t.clearRel = waClearRel;
  t.forceRel = unsupported;
  t.relArea = waRelArea;
  t.relEval = waRelEval;
  t.relText = waRelText;
  t.setRel = waSetRel;
  t.orderListAdd = unsupported;
  t.orderListClear = unsupported;
  t.orderListDelete = unsupported;
  t.orderListFocus = unsupported;
  t.orderListRebuild = unsupported;
  t.orderCondition = waOrderCondition;
  t.orderCreate = unsupported;
  t.orderDestroy = unsupported;
  t.orderInfo = waOrderInfo;
  t.clearFilter = waClearFilter;
  t.clearLocate = waClearLocate;
  t.clearScope = unsupported;
  t.countScope = unsupported;
  t.filterText = waFilterText;
  t.scopeInfo = unsupported;
  t.setFilter = waSetFilter;
  t.setLocate = waSetLocate;
  t.setScope = unsupported;
  t.skipScope = unsupported;
  t.compile = waCompile;
  t.error = waError;
  t.evalBlock = waEvalBlock;
  t.rawLock = unsupported;
  t.lock = unsupported;
  t.unlock = unsupported;
  t.closeMemFile = unsupported;
  t.createMemFile = unsupported;
  t.getValueFile = unsupported;
  t.openMemFile = unsupported;
  t.putValueFile = unsupported;
  t.readDBHeader = unsupported;
  t.writeDBHeader = unsupported;
  t.exit = nullptr;
  t.drop = nullptr;
  t.exists = nullptr;
  t.reserved = unsupported;
  return t;
}

// Built once at static initialisation; vl_waBaseTable hands out its address.
const VlRddFuncs s_baseTable = makeBaseTable();

}  // namespace

const VlRddFuncs* vl_waBaseTable() { return &s_baseTable; }

VlStatus vl_waUnsupported(VlArea* area) {
  // Whatever the error handler answers, the operation fails.
  vl_rddRaise(area, VL_EG_UNSUPPORTED, 0, nullptr, 0, 0, "Operation not supported");
  return VL_FAILURE;
}

unsigned vl_rddRaise(VlArea* area, int genCode, int subCode, const char* fileName, int osCode, unsigned flags,
                     const char* description, const char* operation) {
  // The error gets the file name when one is given, goes to the area's error slot, is released
  // afterwards, and the handler's answer is returned.
  VlItem* error = vl_errRT_New(VL_ERR_SEVERITY_ERROR, nullptr, genCode, subCode, description, operation, osCode, flags);
  if (fileName) {
    VlItem name;
    name.type = VL_IT_NIL;
    vl_itemPutC(&name, fileName);
    vl_objSendMsg(error, "_FILENAME", 1, &name);
    vl_itemClear(&name);
  }
  unsigned answer = VL_SELF(area, error, error);
  vl_itemRelease(error);
  return answer;
}

int vl_rddGenCodeOfSubCode(int subCode) {
  // Maps a subcode to its generic code, e.g. 1011 gives VL_EG_WRITE; any subcode not listed maps
  // to VL_EG_UNSUPPORTED.
  switch (subCode) {
    case 1001: return VL_EG_OPEN;
    case 1004: return VL_EG_CREATE;
    case 1010: return VL_EG_READ;
    case 1011: return VL_EG_WRITE;
    case 1012: return VL_EG_CORRUPTION;
    case 1020: return VL_EG_DATATYPE;
    case 1021: return VL_EG_DATAWIDTH;
    case 1022: return VL_EG_UNLOCKED;
    case 1023: return VL_EG_SHARED;
    case 1024: return VL_EG_APPENDLOCK;
    case 1025: return VL_EG_READONLY;
    case 1038: return VL_EG_LOCK;
    default: return VL_EG_UNSUPPORTED;
  }
}

void vl_rddOrderCondRelease(VlOrderCondInfo* cond) {
  // A null condition is ignored; its texts are freed and its held items released before the record
  // itself.
  if (!cond) return;
  if (cond->forText) vl_xfree(cond->forText);
  if (cond->whileText) vl_xfree(cond->whileText);
  releaseItem(cond->forBlock);
  releaseItem(cond->whileBlock);
  releaseItem(cond->evalBlock);
  releaseItem(cond->startRecord);
  vl_xfree(cond);
}
