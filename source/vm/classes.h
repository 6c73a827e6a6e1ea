// The class table (handles are 1-based) and message dispatch. A class has a name, a count of
// instance variables, class variables, inline blocks and a method table keyed by message
// (dynamic symbol); an object is an array whose base carries its class handle, its elements
// being the instance variables. Values of other types reach a class through the scalar classes
// (a class named ARRAY, BLOCK, CHARACTER, DATE, LOGICAL, NIL, NUMERIC or POINTER).
#pragma once

#include <cstdint>

#include "symbols.h"

struct VlItem;
struct VlArrayBase;

// Message types of a method record.
enum : uint16_t {
  VL_MT_METHOD = 0,    // a native function or a p-code function
  VL_MT_DATA = 1,      // instance variable: getter, or setter for a name beginning with "_"
  VL_MT_CLASSDATA = 2,
  VL_MT_INLINE = 3,
  VL_MT_VIRTUAL = 4,
  VL_MT_SUPER = 5,
  VL_MT_ONERROR = 6,
  VL_MT_DESTRUCTOR = 7,
  VL_MT_DATA_PAIR = 9,       // registration only: getter and setter of an instance variable
  VL_MT_CLASSDATA_PAIR = 10, // registration only: getter and setter of a class variable
};

// Scope bits of a method record.
enum : uint16_t {
  VL_CLS_EXPORTED = 0x0001,
  VL_CLS_PUBLISHED = 0x0002,
  VL_CLS_PROTECTED = 0x0004,
  VL_CLS_HIDDEN = 0x0008,
  VL_CLS_CTOR = 0x0010,  // the send's result is the receiver itself
  VL_CLS_READONLY = 0x0020,
  VL_CLS_SHARED = 0x0040,
  VL_CLS_SUPER = 0x0080,
  VL_CLS_INHERITED = 0x0100,
};

// The most classes a program may create (handles are 16-bit).
inline constexpr uint32_t VL_CLS_MAX = 0xFFFE;

uint16_t vl_clsCount();
const char* vl_clsName(uint16_t handle);        // "" for an invalid handle
const char* vl_clsModuleName(uint16_t handle);  // module of the class's defining code, or null
void vl_clsReleaseAll();
// Records the module that owns the symbol table as the class's module.
void vl_clsSetModule(uint16_t handle, const VlSymbol* symbols);

// Sends a message through the class system when self (already in the frame) has a class or a
// scalar class; false when the class system does not handle the value.
bool vl_clsDispatch(VlSymbol* message, uint16_t argc);

// A new class with room for `dataCount` instance variables and about `methodCount` messages;
// `supers` (may be null) lists `superCount` super-class handles, the first one winning.
uint16_t vl_clsNew(const char* name, uint16_t dataCount, uint16_t methodCount, const uint16_t* supers = nullptr,
                   uint16_t superCount = 0);
// Registers a message. VL_MT_METHOD: `func` runs for it. VL_MT_DATA: the instance variable at
// `dataIndex` (1-based) is read by the message, or written when the name begins with "_";
// `initValue` (may be null) is what a new instance holds there. Re-registration replaces.
bool vl_clsAddMsg(uint16_t cls, const char* name, uint16_t type, VlFunc func, uint16_t dataIndex, uint16_t scope,
                  const VlItem* initValue);
// Registers NAME and _NAME for instance variable `dataIndex`.
bool vl_clsAddData(uint16_t cls, const char* name, uint16_t dataIndex, const VlItem* initValue);
// A new instance: data-count NIL elements, then the registered initial values.
void vl_clsInst(uint16_t cls, VlItem* out);
uint16_t vl_clsFindByName(const char* name);  // exact name; 0 when there is none
uint16_t vl_clsDataCount(uint16_t cls);
uint16_t vl_clsMethodCount(uint16_t cls);
uint16_t vl_clsBucketCount(uint16_t cls);
// The class of any value: an object's own, else the scalar class of its type (0: none).
uint16_t vl_clsOfValue(const VlItem* value);

// True when the value's class answers the message (operators use it to find overloads).
bool vl_objHasMessage(const VlItem* value, const char* name);
bool vl_objHasMsgDyn(const VlItem* value, const VlDynSym* message);
// The executor's quick sends, for `object` an object without a cast. Returns the 1-based data
// index when sending `message` with argc arguments is a plain read (argc 0) or assignment
// (argc 1) of an exported instance variable. Otherwise returns 0, and sets *method when the
// message is an exported p-code method that is no constructor: the look-up is then recorded as
// the dispatch records it, for the method to be run at once through vl_vmSendPcode. Anything
// else (*method null) takes the long way, vl_vmSend.
uint16_t vl_objQuickSend(const VlItem* object, VlSymbol* message, uint16_t argc, const VlPcodeFunc** method);
// INSTVARREF: pops the object and the message symbol below it and pushes a reference to the
// instance variable the message reads; a message that is no plain instance variable (a method,
// an inline, a hash's key) pushes the value its send answers.
void vl_clsInstVarRef();
// Handle of the class that declared the message as seen from the value.
uint16_t vl_clsImplementingClass(const VlItem* value, const char* message);

// Destructors. An object whose last holder lets go (or that only the collector could free) is
// queued with one hold, flagged so that it is never queued again; the queue runs at the next
// call boundary (vl_vmDo, vl_vmSend), where code may safely run, and each destructor may keep
// its object by storing it somewhere.
bool vl_clsHasDestructor(uint16_t cls);
void vl_objDestroyLater(VlArrayBase* base);  // takes over one hold of the base
extern uint32_t vl_clsPendingDestructors;
void vl_clsRunDestructors();
inline void vl_clsDestructorPoint() {
  if (__builtin_expect(vl_clsPendingDestructors != 0, 0)) vl_clsRunDestructors();
}
void vl_objDestroy(VlArrayBase* base);  // sends __Destructor now (return value kept)
