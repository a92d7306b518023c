// Visibility of libmxu's symbols: the library builds with hidden visibility
// and exports only what is marked here.
#pragma once

// The library's C API.
#define MXU_API __attribute__((visibility("default")))

// Symbols the program that loads libmxu may define itself (get_seq_num,
// encode_sql_ssid, fw_type, portal_info): exported and interposable, so the
// program's definition is the one every call and access reaches.
#define MXU_INTERPOSABLE __attribute__((visibility("default")))
