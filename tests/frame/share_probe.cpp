// share_probe PATH FLAGS: opens PATH with CFile::Open and the open flags FLAGS (hexadecimal), as
// another process would, and answers through its exit status: 0 when the file opened, else the
// CFileException cause of the failure (11: sharing violation). For ShareModeTest.
#include <Quorvel32.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 100;
    }
    const UINT nFlags = static_cast<UINT>(std::strtoul(argv[2], nullptr, 16));
    CFile file;
    CFileException error(CFileException::none);
    if (!file.Open(argv[1], nFlags, &error)) {
        return error.m_cause != CFileException::none ? error.m_cause : 101;
    }
    file.Abort();
    return 0;
}
