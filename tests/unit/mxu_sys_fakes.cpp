// What the program loading libmxu provides, for the tests that link libmxu's
// platform-service objects alone.
int fw_type = 0;
