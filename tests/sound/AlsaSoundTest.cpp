#include <gtest/gtest.h>
TEST(AlsaSound, Placeholder) {}
