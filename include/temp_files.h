// Temporary files, the name lists and the one way a failed run ends.
#pragma once

constexpr int kNameSize = 80;  // 79 characters and the terminator

struct NameNode {
  char name[kNameSize];
  NameNode* next;
};

extern NameNode* tempFileList;
extern NameNode* inputNameQueue;
extern int inputNameCount;

int make_temp_file_name(char* buffer);  // buffer of kNameSize
int delete_temp_file(const char* name);
void forget_temp_file(const char* name);
int append_input_file(const char* name);
int next_input_name(char* buffer);
[[noreturn]] void fatal_exit();
