// Counter readings and the text librrd must be given for each: the digits
// as read up to 2^64-1 (a double would round them from 2^53 on), "U" below
// zero or past 2^64-1. Shared by the stores' tests, UNIX and database alike.
#pragma once

namespace tqtest {

struct CounterCase {
  const char* reading;
  const char* stored;
};

inline constexpr CounterCase kCounterCases[] = {
    {"18446744073709551615", "18446744073709551615"},  // 2^64-1
    {"18446744073709551614", "18446744073709551614"},
    {"18446744073709551616", "U"},  // 2^64
    {"9007199254740993", "9007199254740993"},  // 2^53+1
    {"18446744073709550000", "18446744073709550000"},
    {"0", "0"},
    {"-5", "U"},
    {"-0", "U"},
    {"00042", "42"},
    {"+7", "7"},  // librrd refuses a sign
    {"123.0", "123"},
    {"12.5", "12"},  // to the nearest, halves to even, as "%.0f"
    {"1.5e3", "1500"},
};

}  // namespace tqtest
