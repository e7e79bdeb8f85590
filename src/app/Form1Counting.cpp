// Start Counting.
#include "app/Form1.h"

namespace tallyfold {

void Form1::PushButton2_Click() {}

} // namespace tallyfold
