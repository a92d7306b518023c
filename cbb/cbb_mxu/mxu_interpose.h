// Symbols that the program loading libmxu may provide itself; libmxu's own
// definitions (mxu_interpose.cpp) serve programs that do not. Calls go
// through the dynamic symbol table, so the program's definition wins.
#pragma once

#include "mxu_ap_pt_sock.h"

extern "C" {

// Next AP-protocol sequence number, 0 to 255 then 0 again.
int get_seq_num(void);

// Copies len bytes of text into out with every single quote doubled.
char *encode_sql_ssid(const char *text, int len, char *out);

// Firmware image type found by the platform's image check.
extern int fw_type;

} // extern "C"
