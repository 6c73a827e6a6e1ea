// What the DBFNTX driver offers besides its method table: a structural check of the open
// orders of an area and the keys of one order in order, for the tests and the index checker.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../rddapi.h"

// Walks every page of every open order of a DBFNTX area: keys in order within pages and
// between separators, leaves at one depth, pages other than the root at least half full, no
// page reached twice. False with a description of the first fault.
bool vl_ntxCheckArea(VlArea* area, std::string* report);
// The keys (bytes) and record numbers of order n (1-based) in tree order.
bool vl_ntxOrderKeys(VlArea* area, int order, std::vector<std::pair<std::string, uint32_t>>* out);
