// The text of an MPI error code.
#include "error_text.h"

const char *mpi_error_text(int code, char (&text)[MPI_MAX_ERROR_STRING]) {
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) text[0] = '\0';
  return text;
}
