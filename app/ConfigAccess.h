// Short reads of the configuration store by address (group, instance, item,
// element 0), for the application and the command handlers. Each answers
// the fallback when the store does not exist or the item cannot be read.
#pragma once

#include <cstdint>
#include <string>

std::string ParamText(uint32_t group, uint32_t instance, uint32_t item, const char* fallback = "");
int32_t ParamInt(uint32_t group, uint32_t instance, uint32_t item, int32_t fallback = 0);
uint32_t ParamUInt(uint32_t group, uint32_t instance, uint32_t item, uint32_t fallback = 0);
double ParamDouble(uint32_t group, uint32_t instance, uint32_t item, double fallback = 0.0);
char ParamChar(uint32_t group, uint32_t instance, uint32_t item, char fallback = 0);
// True when the item's text equals `text`.
bool ParamIs(uint32_t group, uint32_t instance, uint32_t item, const char* text);
