/*
 * Inside the policy store: each kind's table described column by column
 * (where its value lies in the record, how it is written and read back, and
 * whether a modify compares it), a statement runner over one locked
 * connection with bound parameters, and the reading of a row into a record.
 * The stores and the list reads are driven by these descriptions.
 */
#ifndef AC_SQL_POLICY_KINDS_H
#define AC_SQL_POLICY_KINDS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ac_sql_policy.h"

namespace policy_store {

enum col_type : uint8_t {
    C_U8,    /* u8, "%d" */
    C_U16,   /* u16, "%d" */
    C_S16,   /* u16 written as a signed 16-bit number ("%hd") */
    C_I32,   /* 4 bytes read as one host-order integer, signed */
    C_TEXT,  /* text up to its first NUL, at most `wmax` bytes written */
    C_LTEXT, /* text of the length in the byte at `len_off` (at most `wmax`) */
};

enum col_mode : uint8_t {
    M_NONE,   /* never assigned by a modify (the name) */
    M_CMP,    /* assigned when the record's value differs from the row's */
    M_ALWAYS, /* assigned by every modify */
};

struct col {
    const char *name;
    uint16_t off;     /* in the record */
    col_type type;
    uint8_t mode;
    uint16_t field;   /* bytes of the field (texts) */
    uint16_t wmax;    /* most bytes of a text written */
    uint16_t len_off; /* C_LTEXT: offset of the length byte */
};

struct kind {
    const char *table;
    const col *cols;
    int ncols;
    size_t rec_size;
    bool clear_on_read; /* a read by name clears the record first */
};

extern const kind K_WL;       /* combined, wl_policy */
extern const kind K_WL_BASIC; /* SSID, wl_basic_policy */
extern const kind K_WL_RF;    /* radio, wl_radio_policy */
extern const kind K_REBOOT;
extern const kind K_ALARM;
extern const kind K_PASSWORD;
extern const kind K_QVLAN;
extern const kind K_DEPLOY;

/* One row: the columns' texts, nullopt for NULL. */
using row_t = std::vector<std::optional<std::string>>;

/*
 * Prepares `sql` on the open handle, lets `bind` bind it (may be empty),
 * and steps it to its end, handing every row to `on_row` (may be empty),
 * which returns false to stop. SQLITE_OK when done, SQLITE_ABORT when a row
 * stopped it, else SQLite's code with its message in *err.
 */
int run(sqlite3 *h, const std::string &sql, const std::function<int(sqlite3_stmt *)> &bind,
        const std::function<bool(const row_t &)> &on_row, std::string *err);

/* Binds a value of the record as its column is written; returns SQLite's
 * result. */
int bind_col(sqlite3_stmt *st, int idx, const col &c, const uint8_t *rec);

/* Binds a name field (at most 32 bytes, to its first NUL) as text. */
int bind_name(sqlite3_stmt *st, int idx, const void *name);

/* Fills the record's stored fields from a row (columns in the kind's order).
 * Text fields are cleared and then take the stored text, at most the
 * field's size; with `by_length` a length-bound text takes at most the
 * record's (already read, clamped) length. `skip_enable` leaves column 0. */
void fill(const kind &k, const row_t &row, uint8_t *rec, bool skip_enable, bool by_length);

/* The value of a number column in the record, in its width (C_S16 as
 * unsigned 16 bits, C_I32 as signed). */
long rec_number(const col &c, const uint8_t *rec);

/* The kind's own line for a row of another column count (`found`), in a
 * modify or in a list read; the kinds that have none print nothing. */
void report_bad_cols(const kind &k, bool listing, int found, const char *fn, int line);

/* The message of a failed select: SQLite's, or for a select that a row
 * stopped, SQLite's text of that code. */
const char *select_errmsg(int rc, const std::string &err);

} // namespace policy_store

#endif /* AC_SQL_POLICY_KINDS_H */
