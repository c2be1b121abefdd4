module quorvel32/examples/dumpcsv

go 1.19
