// The text of an MPI error code, for messages.
#pragma once

#include <mpi.h>

const char *mpi_error_text(int code, char (&text)[MPI_MAX_ERROR_STRING]);
