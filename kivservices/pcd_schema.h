// The store's one table, as the library creates it and as the benchmarks'
// floor (bench/floor.cpp) builds its bare copy of the store: one text, so
// the floor measures the table the library really uses. A string literal,
// so that the library can append its pragmas to it.
#ifndef KIV_PCD_SCHEMA_H
#define KIV_PCD_SCHEMA_H

#define KIV_PCD_CREATE_TABLE                                        \
    "CREATE TABLE IF NOT EXISTS entries ("                          \
    " db INTEGER NOT NULL CHECK (db IN (0, 1)),"                    \
    " named INTEGER NOT NULL CHECK (named IN (0, 1)),"              \
    " subdomain TEXT NOT NULL CHECK (named = 1 OR subdomain = '')," \
    " key TEXT NOT NULL,"                                           \
    " value TEXT NOT NULL,"                                         \
    " PRIMARY KEY (db, named, subdomain, key)"                      \
    ") WITHOUT ROWID"

#endif  // KIV_PCD_SCHEMA_H
