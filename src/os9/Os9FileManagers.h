// The file-manager hooks: each passes every entry of its file manager through to the copied
// routine, so that calls and returns are traced with the caller's registers, named after the
// entry or, for GetStat and SetStat, after the status code. They keep nothing of their own.
#pragma once

#include "os9/Os9Module.h"

#define OS9_FILE_MANAGER_CLASS(name)                                                               \
    class name : public COs9FileManagerModule {                                                    \
      public:                                                                                      \
        static ClassRecord s_classRecord;                                                          \
        static ModCallDesc s_callTable[];                                                          \
    }

OS9_FILE_MANAGER_CLASS(COs9ScfModule);
OS9_FILE_MANAGER_CLASS(COs9PipemanModule);
OS9_FILE_MANAGER_CLASS(COs9UcmModule);
OS9_FILE_MANAGER_CLASS(COs9CdfmModule);
OS9_FILE_MANAGER_CLASS(COs9NrfModule);

#undef OS9_FILE_MANAGER_CLASS
