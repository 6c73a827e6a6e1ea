// The p-code of the functions of modules compiled into the program: their symbols call native
// stubs, so the code is not reachable through the symbol table. Each such module hands its table
// over at registration, for whoever must read the module's code (restoring a saved codeblock).
#pragma once

#include <cstdint>

struct VlSymbol;
struct VlModule;

struct VlModuleCode {
  const VlSymbol* symbol;  // the function's symbol
  const uint8_t* pcode;
  uint32_t length;
};

// Called by the module right after it registered `symbols`; the table lives as long as the program.
void vl_vmModuleCode(const VlSymbol* symbols, const VlModuleCode* code, uint16_t count);
// The table the module handed over; null (and *count 0) when it handed none.
const VlModuleCode* vl_vmModuleCodeOf(const VlModule* module, uint16_t* count);
