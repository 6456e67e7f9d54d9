// The PostgreSQL driver: the tables of a TYPE=POSTGRESQL alias's schema on
// a database server, through libpq (platform/pgsql).  The location a
// table is opened in is the alias's name; one connection per alias serves
// every table of the process.
//
// A table named "BOOKS.DB" or "BOOKS" is the server's table BOOKS (the
// name without the extension; another spelling of its letters finds it when
// it is the only one).  Its fields are its columns, the primary key's first
// (platform/pgsql/catalog.h), with the types of platform/pgsql/type_map.h.
//
// Reading goes in pages: a walk, in the key's order or along an index (its
// fields, then the key's, as the server orders them), asks for the rows
// after the last one it has, a few at first, more as it goes on; a seek asks
// for the rows from the value sought.  The rows of the last seek are kept
// for the next: a detail whose master walks in the order of the detail's
// index (numbers, dates, logicals) has its next ranges served from them,
// and then asks for long pages, so that a master-detail walk is a query per
// few thousand detail rows, not one per master record; a master that goes
// back, or jumps past them, has its range sought on its own.  The rows
// read are kept by their key, which is the record id's meaning, up to a
// budget.
//
// Changes are made in the rows kept here at once and sent when the table
// writes its batch (Flush): every statement of the batch in one
// transaction, in one round trip (libpq's pipeline); a run of inserts,
// updates or deletes goes as one set-based statement per thousand rows.
// A connection that breaks on the way (the server stops, the backend is
// ended) leaves the server without any of the batch, and the error says so;
// tables opened after that get a new connection.  Until then a walk
// shows the changed values of rows it meets and leaves out deleted rows,
// but rows added since the last batch are not met by walks (they are read
// by their id).  A table without a primary key can be read and added to;
// its rows cannot be changed or deleted here.
#pragma once

#include "platform/db/table_storage.h"

namespace db {

// The one PostgreSQL driver of the program.
Driver& PostgresqlDriver();

}  // namespace db
