// The language-level order functions: opening, creating, choosing and asking about the orders
// (index files) of the current work area, through the order slots of its driver. Without a
// table they raise DBCMD 35/2001 with their operation text.
#include <cstring>

#include "../rtl/set.h"
#include "../vm/errapi.h"
#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "rddapi.h"

namespace {

// Returns the item for parameter n of any type. The checks below treat a null result as an absent
// argument.
VlItem* arg(int n) { return vl_param(n, VL_IT_ANY); }
bool argIsString(int n) {
  const VlItem* p = arg(n);
  return p && VL_IS_STRING(p);
}
bool argIsNumber(int n) {
  const VlItem* p = arg(n);
  return p && VL_IS_NUMERIC(p);
}
bool argIsLogical(int n) {
  const VlItem* p = arg(n);
  return p && VL_IS_LOGICAL(p);
}
bool argIsBlock(int n) {
  const VlItem* p = arg(n);
  return p && VL_IS_BLOCK(p);
}
// An absent or NIL argument gives null, so passing NIL means the same as leaving the argument out.
VlItem* argOrNull(int n) {
  VlItem* p = arg(n);
  return p && !VL_IS_NIL(p) ? p : nullptr;
}

// Raises the no-table error and returns null. Every caller must stop when the result is null,
// because the error can return.
VlArea* currentOrError(const char* operation) {
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  if (!area) vl_errRT_DBCMD(VL_EG_NOTABLE, 2001, nullptr, operation);
  return area;
}

// orderInfo(code) with the order in argument orderArg and the bag in bagArg (0: none) and an
// optional new value; the result is returned.
void infoCall(const char* operation, uint16_t code, int orderArg, int bagArg, VlItem* newValue) {
  // value starts as NIL, so a driver that writes no result makes the function return NIL. An
  // orderArg of 0 passes no order. A bag argument that is not a string is dropped.
  VlArea* area = currentOrError(operation);
  if (!area) return;
  VlItem value;
  value.type = VL_IT_NIL;
  VlOrderInfo info{};
  info.order = orderArg ? argOrNull(orderArg) : nullptr;
  info.bagName = bagArg && argIsString(bagArg) ? arg(bagArg) : nullptr;
  info.newValue = newValue;
  info.result = &value;
  VL_SELF(area, orderInfo, code, &info);
  vl_itemReturnForward(&value);
}

// Copies exactly vl_itemGetCLen bytes and adds a terminating NUL. The caller frees the copy with
// vl_xfree.
char* dupText(const VlItem* item) {
  size_t len = vl_itemGetCLen(item);
  auto* out = static_cast<char*>(vl_xgrab(len + 1));
  std::memcpy(out, vl_itemGetCPtr(item), len);
  out[len] = '\0';
  return out;
}

}  // namespace

VL_FUNC(ORDBAGNAME) { infoCall("ORDBAGNAME", 7, 1, 2, nullptr); }
VL_FUNC(ORDFOR) { infoCall("ORDFOR", 1, 1, 2, nullptr); }
VL_FUNC(ORDKEY) { infoCall("ORDKEY", 2, 1, 2, nullptr); }
VL_FUNC(ORDNAME) { infoCall("ORDNAME", 5, 1, 2, nullptr); }
VL_FUNC(ORDNUMBER) { infoCall("ORDNUMBER", 6, 1, 2, nullptr); }
VL_FUNC(ORDKEYCOUNT) { infoCall("ORDKEYCOUNT", 26, 1, 2, nullptr); }
VL_FUNC(ORDKEYNO) { infoCall("ORDKEYNO", 3, 1, 2, nullptr); }
// Uses the same info code as ORDKEYNO, but argument 1 is the new value rather than the order. A
// non-numeric argument turns the call into a plain query.
VL_FUNC(ORDKEYGOTO) { infoCall("ORDKEYGOTO", 3, 0, 0, argIsNumber(1) ? arg(1) : nullptr); }
VL_FUNC(ORDKEYVAL) { infoCall("ORDKEYVAL", 38, 0, 0, nullptr); }
// Argument 1 is passed unchecked, so it may be null or any type.
VL_FUNC(ORDSKIPUNIQUE) { infoCall("ORDSKIPUNIQUE", 46, 0, 0, arg(1)); }
VL_FUNC(ORDKEYADD) { infoCall("ORDKEYADD", 36, 1, 2, arg(3)); }
VL_FUNC(ORDKEYDEL) { infoCall("ORDKEYDEL", 37, 1, 2, arg(3)); }
VL_FUNC(ORDDESCEND) { infoCall("ORDDESCEND", 12, 1, 2, argIsLogical(3) ? arg(3) : nullptr); }
VL_FUNC(ORDISUNIQUE) { infoCall("ORDISUNIQUE", 13, 1, 2, argIsLogical(3) ? arg(3) : nullptr); }
VL_FUNC(ORDCUSTOM) { infoCall("ORDCUSTOM", 45, 1, 2, argIsLogical(3) ? arg(3) : nullptr); }
// Takes no order argument; argument 1 here is the bag name.
VL_FUNC(ORDCOUNT) { infoCall("ORDCOUNT", 9, 0, 1, nullptr); }

VL_FUNC(ORDSCOPE) {
  VlArea* area = currentOrError("ORDSCOPE");
  if (!area) return;
  // A non-numeric first argument counts as 0. Any value other than 1 or 2 works on the top limit.
  int which = argIsNumber(1) ? vl_parni(1) : 0;
  VlItem value;
  value.type = VL_IT_NIL;
  VlOrderInfo info{};
  info.result = &value;
  VlItem* v = arg(2);
  bool given = vl_pcount() >= 2;
  uint16_t code;
  // For example, ORDSCOPE(2, x) sets both limits to x and returns the top limit as it was before
  // the call.
  if (which == 2) {
    // Both limits: the top limit's value is the previous one.
    VlItem prev;
    prev.type = VL_IT_NIL;
    VlOrderInfo q{};
    q.result = &prev;
    VL_SELF(area, orderInfo, VL_DBOI_SCOPETOP, &q);
    info.newValue = v && !VL_IS_NIL(v) ? v : nullptr;
    VL_SELF(area, orderInfo, info.newValue ? 110 : 111, &info);
    // The result of the set is discarded; only prev is returned.
    vl_itemClear(&value);
    vl_itemReturnForward(&prev);
    return;
  }
  // The count comes from vl_pcount, so an explicit NIL still counts as given. For example,
  // ORDSCOPE(1) queries the bottom limit, ORDSCOPE(1, NIL) clears it, and ORDSCOPE(0, x) sets the
  // top limit to x.
  if (!given) code = which == 1 ? VL_DBOI_SCOPEBOTTOM : VL_DBOI_SCOPETOP;
  else if (v && !VL_IS_NIL(v)) code = which == 1 ? VL_DBOI_SCOPEBOTTOM : VL_DBOI_SCOPETOP;
  else code = which == 1 ? VL_DBOI_SCOPEBOTTOMCLEAR : VL_DBOI_SCOPETOPCLEAR;
  info.newValue = given && v && !VL_IS_NIL(v) ? v : nullptr;
  VL_SELF(area, orderInfo, code, &info);
  vl_itemReturnForward(&value);
}

VL_FUNC(ORDLISTADD) {
  VlArea* area = currentOrError("ORDLISTADD");
  if (!area) return;
  // Without a bag-name string the call does nothing. It raises an argument error only when an
  // order was also given.
  if (!argIsString(1)) {
    if (argOrNull(2)) vl_errRT_DBCMD(VL_EG_ARG, 1006, nullptr, "ORDLISTADD");
    return;
  }
  VlItem count;
  count.type = VL_IT_NIL;
  VlOrderInfo q{};
  q.result = &count;
  // Counts the open orders before adding, using the code ORDCOUNT uses. This tells whether the
  // list was empty beforehand.
  VL_SELF(area, orderInfo, 9, &q);
  bool none = vl_itemGetNL(&count) == 0;
  vl_itemClear(&count);
  VlOrderInfo info{};
  info.bagName = arg(1);
  info.order = argOrNull(2);
  VlItem value;
  value.type = VL_IT_NIL;
  info.result = &value;
  // Only when the add succeeds and no order was open before does the first order take focus and
  // the table move to the top. value is reused as the focus result, then cleared, so the function
  // returns nothing.
  if (VL_SELF(area, orderListAdd, &info) == VL_SUCCESS && none) {
    VlOrderInfo f{};
    VlItem one;
    one.type = VL_IT_NIL;
    vl_itemPutNI(&one, 1);
    f.order = &one;
    f.result = &value;
    VL_SELF(area, orderListFocus, &f);
    VL_SELF(area, goTop);
  }
  vl_itemClear(&value);
}

VL_FUNC(ORDLISTCLEAR) {
  if (VlArea* area = currentOrError("ORDLISTCLEAR")) VL_SELF(area, orderListClear);
}

VL_FUNC(ORDLISTREBUILD) {
  if (VlArea* area = currentOrError("ORDLISTREBUILD")) VL_SELF(area, orderListRebuild);
}

VL_FUNC(ORDSETFOCUS) {
  VlArea* area = currentOrError("ORDSETFOCUS");
  if (!area) return;
  VlItem value;
  value.type = VL_IT_NIL;
  VlOrderInfo info{};
  // An absent or NIL first argument passes no order. A bag argument that is not a string is
  // ignored.
  info.order = argOrNull(1);
  info.bagName = argIsString(2) ? arg(2) : nullptr;
  info.result = &value;
  VL_SELF(area, orderListFocus, &info);
  vl_itemReturnForward(&value);
}

VL_FUNC(ORDCREATE) {
  VlArea* area = currentOrError("ORDCREATE");
  if (!area) return;
  // Either a non-empty bag name or a non-empty tag name is required, and the key text must be
  // non-empty. For example, ORDCREATE("", "NAME", "NAME") creates with a tag name and no bag name.
  bool bag = argIsString(1) && vl_itemGetCLen(arg(1)) > 0;
  bool tag = argIsString(2) && vl_itemGetCLen(arg(2)) > 0;
  if ((!bag && !tag) || !argIsString(3) || vl_itemGetCLen(arg(3)) == 0) {
    vl_errRT_DBCMD(VL_EG_ARG, 1006, nullptr, "ORDCREATE");
    return;
  }
  // The tag name is passed as a NUL-terminated copy that is freed as soon as orderCreate returns.
  char* tagName = tag ? dupText(arg(2)) : nullptr;
  VlOrderCreateInfo info{};
  info.cond = nullptr;
  info.bagName = bag ? arg(1) : nullptr;
  info.tagName = tagName;
  info.keyText = arg(3);
  info.keyBlock = argIsBlock(4) ? arg(4) : nullptr;
  // A non-logical fifth argument falls back to the unique setting.
  info.unique = argIsLogical(5) ? vl_parl(5) : vl_set.unique;
  VL_SELF(area, orderCreate, &info);
  if (tagName) vl_xfree(tagName);
}

VL_FUNC(ORDSKIPRAW) {
  // Skips one record when the count is missing or not numeric.
  if (VlArea* area = currentOrError("ORDSKIPRAW")) VL_SELF(area, skipRaw, argIsNumber(1) ? vl_parnl(1) : 1);
}

VL_FUNC(ORDSETCONDITION) {
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  // Without a table this returns false and raises no error, unlike the other order functions.
  if (!area) {
    vl_retl(false);
    return;
  }
  // The structure is zeroed, so every field not set below is null, false or 0.
  auto* c = static_cast<VlOrderCondInfo*>(vl_xgrab(sizeof(VlOrderCondInfo)));
  std::memset(c, 0, sizeof *c);
  if (argIsString(1) && vl_itemGetCLen(arg(1))) c->forText = dupText(arg(1));
  if (argIsBlock(2)) c->forBlock = vl_itemNew(arg(2));
  // "All" defaults to true when argument 3 is not logical.
  c->all = argIsLogical(3) ? vl_parl(3) : true;
  if (argIsBlock(4)) c->whileBlock = vl_itemNew(arg(4));
  if (argIsBlock(5)) c->evalBlock = vl_itemNew(arg(5));
  c->step = argIsNumber(6) ? vl_parnl(6) : 0;
  if (argOrNull(7)) c->startRecord = vl_itemNew(arg(7));
  c->nextCount = argIsNumber(8) ? vl_parnl(8) : 0;
  c->record = argIsNumber(9) ? vl_parnl(9) : 0;
  c->rest = argIsLogical(10) && vl_parl(10);
  c->descending = argIsLogical(11) && vl_parl(11);
  c->additive = argIsLogical(13) && vl_parl(13);
  c->useCurrent = argIsLogical(14) && vl_parl(14);
  c->custom = argIsLogical(15) && vl_parl(15);
  if (argIsString(17) && vl_itemGetCLen(arg(17))) c->whileText = dupText(arg(17));
  c->temporary = argIsLogical(18) && vl_parl(18);
  // A while block always implies rest.
  if (c->whileBlock) c->rest = true;
  // Any scope limit (next, record, rest or current) turns "all" off, even when true was passed.
  // For example, passing only a while block sets rest, and "all" becomes false.
  if (c->nextCount || c->record || c->rest || c->useCurrent) c->all = false;
  // A call with no arguments leaves "all" true and nothing else set, so the condition is not
  // active.
  c->active = !c->all || c->forText || c->whileText || c->forBlock || c->whileBlock || c->evalBlock || c->temporary;
  // Returns true only when the driver reports success.
  vl_retl(VL_SELF(area, orderCondition, c) == VL_SUCCESS);
}

// Registers all 24 functions defined above under the module name ordfunc.
VL_NATIVE_MODULE(ordfunc, VL_FUNCENTRY(ORDBAGNAME), VL_FUNCENTRY(ORDFOR), VL_FUNCENTRY(ORDKEY), VL_FUNCENTRY(ORDNAME),
                 VL_FUNCENTRY(ORDNUMBER), VL_FUNCENTRY(ORDKEYCOUNT), VL_FUNCENTRY(ORDKEYNO), VL_FUNCENTRY(ORDKEYGOTO),
                 VL_FUNCENTRY(ORDKEYVAL), VL_FUNCENTRY(ORDSKIPUNIQUE), VL_FUNCENTRY(ORDKEYADD), VL_FUNCENTRY(ORDKEYDEL),
                 VL_FUNCENTRY(ORDDESCEND), VL_FUNCENTRY(ORDISUNIQUE), VL_FUNCENTRY(ORDCUSTOM), VL_FUNCENTRY(ORDCOUNT),
                 VL_FUNCENTRY(ORDSCOPE), VL_FUNCENTRY(ORDLISTADD), VL_FUNCENTRY(ORDLISTCLEAR),
                 VL_FUNCENTRY(ORDLISTREBUILD), VL_FUNCENTRY(ORDSETFOCUS), VL_FUNCENTRY(ORDCREATE),
                 VL_FUNCENTRY(ORDSKIPRAW), VL_FUNCENTRY(ORDSETCONDITION));
