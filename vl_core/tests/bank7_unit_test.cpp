#include <gtest/gtest.h>
TEST(Bank7Registration, Placeholder) {}
