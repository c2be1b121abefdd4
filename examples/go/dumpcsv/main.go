// dumpcsv prints a table as `quorvel dump --format csv` does, through the C interface by cgo.
//
// Build with the library's headers and build in CGO_CFLAGS and CGO_LDFLAGS, e.g.
//
//	CGO_CFLAGS="$(pkg-config --cflags quorvel32)" CGO_LDFLAGS="$(pkg-config --libs quorvel32)" go build
//
// (quorvel32-legacy for the legacy build). Usage: dumpcsv TABLE [ENCODING].
package main

/*
#include <stdlib.h>
#include <quorvel.h>
*/
import "C"

import (
	"bufio"
	"bytes"
	"fmt"
	"os"
	"unsafe"
)

// putField writes one CSV field: quoted, with quotes doubled, when it holds a comma, a quote,
// CR or LF.
func putField(w *bufio.Writer, text []byte) {
	if bytes.IndexAny(text, ",\"\r\n") < 0 {
		w.Write(text)
		return
	}
	w.WriteByte('"')
	w.Write(bytes.ReplaceAll(text, []byte(`"`), []byte(`""`)))
	w.WriteByte('"')
}

func run() int {
	if len(os.Args) != 2 && len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: dumpcsv TABLE [ENCODING]")
		return 2
	}
	path := C.CString(os.Args[1])
	defer C.free(unsafe.Pointer(path))
	var encoding *C.char
	if len(os.Args) == 3 {
		encoding = C.CString(os.Args[2])
		defer C.free(unsafe.Pointer(encoding))
	}
	var t *C.qv_table
	if C.qv_open(path, nil, encoding, &t) != C.QV_OK {
		fmt.Fprintln(os.Stderr, "dumpcsv:", C.GoString(C.qv_last_error(nil)))
		return 1
	}
	defer C.qv_close(t)

	w := bufio.NewWriterSize(os.Stdout, 1<<16)
	defer w.Flush()
	columns := int(C.qv_column_count(t))
	for c := 0; c < columns; c++ {
		if c != 0 {
			w.WriteByte(',')
		}
		putField(w, []byte(C.GoString(C.qv_column_name(t, C.int(c)))))
	}
	w.WriteString("\r\n")

	buf := make([]byte, 256)
	rows := int64(C.qv_row_count(t))
	for r := int64(0); r < rows; r++ {
		for c := 0; c < columns; c++ {
			var needed C.size_t
			read := func() C.qv_status {
				return C.qv_cell_text(t, C.int64_t(r), C.int(c),
					(*C.char)(unsafe.Pointer(&buf[0])), C.size_t(len(buf)), &needed)
			}
			status := read()
			if status == C.QV_ERR_BUFFER {
				// A buffer of the needed size (NUL included) always succeeds.
				buf = make([]byte, int(needed))
				status = read()
			}
			if status != C.QV_OK {
				w.Flush()
				fmt.Fprintf(os.Stderr, "dumpcsv: row %d: %s\n", r, C.GoString(C.qv_last_error(t)))
				return 1
			}
			if c != 0 {
				w.WriteByte(',')
			}
			putField(w, buf[:needed-1])
		}
		w.WriteString("\r\n")
	}
	return 0
}

func main() {
	os.Exit(run())
}
