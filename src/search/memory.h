#pragma once

// Large zeroed blocks for the transposition table and the thread records. They are mapped from
// the system on 2 MB boundaries and marked for 2 MB pages where the system offers them: the
// table probe and the evaluation caches read a random slot at every node, and with small pages
// nearly every such read also misses the address-translation cache. As with calloc, zero pages
// arrive only when first touched.

#include <cstddef>

// nullptr when the memory is not there.
void *allocateLargeBlock(size_t bytes);

// bytes as given to allocateLargeBlock; a null block is ignored.
void freeLargeBlock(void *block, size_t bytes);
