/* The language library carries resources only; the C runtime's default entry
 * point is all the code it has. */
int quenlith_test_language_library;
