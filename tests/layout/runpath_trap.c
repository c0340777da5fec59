/* Built with an empty and a relative RUNPATH entry, which check_runpath.cmake
 * must refuse. */
int main(void) { return 0; }
