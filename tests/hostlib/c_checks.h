/* The checks of the C API's C tests: a failed one is reported with its line
 * and counted, and the test goes on; main returns non-zero when any failed. */
#ifndef TESTS_HOSTLIB_C_CHECKS_H
#define TESTS_HOSTLIB_C_CHECKS_H

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

#define CHECK_TEXT(text, part)                                                             \
    do {                                                                                   \
        if (strstr((text), (part)) == NULL) {                                              \
            fprintf(stderr, "%s:%d: \"%s\" does not contain \"%s\"\n", __FILE__, __LINE__, \
                    (text), (part));                                                       \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

#endif /* TESTS_HOSTLIB_C_CHECKS_H */
