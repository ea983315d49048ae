/* Result codes of the filter's entry points, each with the words a host shows
 * for it.  One list, so the codes and their messages cannot drift apart. */
#ifndef RAS_RESULTS_H
#define RAS_RESULTS_H

/* X(name, value, message) */
#define RAS_RESULT_LIST(X)                                                        \
    X(RESULT_OK, 1, "success")                                                    \
    X(ERR_NO_MEMORY, -1, "out of memory")                                         \
    X(ERR_WRITE, -5, "write failed")                                              \
    X(ERR_READ, -7, "file is truncated or cannot be read")                        \
    X(ERR_FORMAT, -9, "not a Sun raster file, or a layout that cannot be stored") \
    X(ERR_OPEN, -10, "cannot open file")                                          \
    X(ERR_NULL_REQUEST, -13, "missing or unusable request field")                 \
    X(ERR_CREATE, -14, "cannot create file")                                      \
    X(ERR_DEPTH, -27, "unsupported depth")

#define RAS_RESULT_ENUM_ITEM(name, value, message) name = (value),
enum { RAS_RESULT_LIST(RAS_RESULT_ENUM_ITEM) };
#undef RAS_RESULT_ENUM_ITEM

#endif /* RAS_RESULTS_H */
