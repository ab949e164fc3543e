// The table of kernels that list.h lists, in its order.
#include "kernels.h"

#define KERNEL_ROW(k) extern const kernel k;
#include "list.h"

const kernel *const kernel_table[] = {
#define KERNEL_ROW(k) &k,
#include "list.h"
};

const size_t kernel_count = sizeof kernel_table / sizeof kernel_table[0];
