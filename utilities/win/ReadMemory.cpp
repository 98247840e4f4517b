// Pages of a block read whole: Windows keeps them until the block is freed, as it always has; the text's
// peak there stays what it was.
#include "utilities/TextFiles.h"

void GiveBackPages(char*, size_t) {}
