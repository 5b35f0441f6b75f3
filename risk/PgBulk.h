#pragma once
// The PostgreSQL implementation of the bulk reads and writes (risk/BulkIo.h):
// statements straight on the libpq connection under Qt's QPSQL driver,
// prepared once on the server (PQprepare) and executed with their values
// sent apart from the statement (PQexecPrepared), so that the server parses
// neither the statement nor the values' text again for every batch; values
// read are converted from the server's text without a QVariant, exactly as
// the driver's values convert (integers, reals in their shortest exact form,
// Yes/No). Chosen by Bulk::of() for QPSQL connections.

#include "risk/BulkIo.h"

typedef struct pg_conn PGconn;

namespace kt::risk::core::sql {

// The bulk side of a server connection (its libpq handle), or of a
// connection of its own for reading in another thread (reader()).
std::shared_ptr<Bulk> postgresBulk(const QSqlDatabase &db);

} // namespace kt::risk::core::sql
