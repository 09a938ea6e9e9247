// The popup under Wine: its tests follow.
#include <gtest/gtest.h>
