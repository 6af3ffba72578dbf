#include "minIni.h"

int IniGetString(const char*, const char*, const char*, char*, int, const char*) { return 0; }
int32_t IniGetLong(const char*, const char*, int32_t defValue, const char*) { return defValue; }
int IniGetBool(const char*, const char*, int defValue, const char*) { return defValue; }
int IniPutString(const char*, const char*, const char*, const char*) { return 0; }
int IniPutLong(const char*, const char*, int32_t, const char*) { return 0; }
