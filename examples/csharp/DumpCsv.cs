// DumpCsv: prints a table as `quorvel dump --format csv` does, through the C interface by
// P/Invoke (Mono or .NET). Compile: mcs -out:DumpCsv.exe DumpCsv.cs (add
// -define:QUORVEL32_LEGACY_LAYOUT for the legacy build); run: mono DumpCsv.exe TABLE [ENCODING]
// with libQuorvel32.so (Quorvel32.dll on Windows) where the loader finds it.
//
// Texts cross the interface as UTF-8 bytes and are written as they come: the output is the
// library's bytes, whatever the console's encoding.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class Quorvel
{
#if QUORVEL32_LEGACY_LAYOUT
    const string Lib = "Quorvel32Legacy";
#else
    const string Lib = "Quorvel32";
#endif
    public const int QV_OK = 0;
    public const int QV_ERR_BUFFER = 7;

    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern int qv_open(byte[] path, byte[] kind, byte[] encoding, out IntPtr table);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern int qv_close(IntPtr table);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr qv_last_error(IntPtr table);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern long qv_row_count(IntPtr table);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern int qv_column_count(IntPtr table);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr qv_column_name(IntPtr table, int column);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    public static extern int qv_cell_text(IntPtr table, long row, int column, byte[] buf,
                                          UIntPtr size, out UIntPtr needed);

    // A NUL-terminated UTF-8 text for the library; null stays null.
    public static byte[] Utf8(string text)
    {
        return text == null ? null : Encoding.UTF8.GetBytes(text + "\0");
    }

    // The bytes of a NUL-terminated text the library owns.
    public static byte[] Bytes(IntPtr text)
    {
        int n = 0;
        while (Marshal.ReadByte(text, n) != 0)
            n++;
        var bytes = new byte[n];
        Marshal.Copy(text, bytes, 0, n);
        return bytes;
    }

    public static string LastError(IntPtr table)
    {
        return Encoding.UTF8.GetString(Bytes(qv_last_error(table)));
    }
}

static class DumpCsv
{
    // One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
    static void PutField(Stream output, byte[] text, int length)
    {
        bool quote = false;
        for (int i = 0; i < length; i++)
            quote |= text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
        if (!quote)
        {
            output.Write(text, 0, length);
            return;
        }
        output.WriteByte((byte)'"');
        for (int i = 0; i < length; i++)
        {
            if (text[i] == '"')
                output.WriteByte((byte)'"');
            output.WriteByte(text[i]);
        }
        output.WriteByte((byte)'"');
    }

    static int Main(string[] args)
    {
        if (args.Length != 1 && args.Length != 2)
        {
            Console.Error.WriteLine("usage: DumpCsv TABLE [ENCODING]");
            return 2;
        }
        IntPtr table;
        if (Quorvel.qv_open(Quorvel.Utf8(args[0]), null,
                            Quorvel.Utf8(args.Length == 2 ? args[1] : null), out table)
            != Quorvel.QV_OK)
        {
            Console.Error.WriteLine("DumpCsv: " + Quorvel.LastError(IntPtr.Zero));
            return 1;
        }
        var output = new BufferedStream(Console.OpenStandardOutput(), 1 << 16);
        var lineEnd = new byte[] { (byte)'\r', (byte)'\n' };
        int columns = Quorvel.qv_column_count(table);
        for (int c = 0; c < columns; c++)
        {
            if (c != 0)
                output.WriteByte((byte)',');
            byte[] name = Quorvel.Bytes(Quorvel.qv_column_name(table, c));
            PutField(output, name, name.Length);
        }
        output.Write(lineEnd, 0, 2);

        byte[] buf = new byte[256];
        long rows = Quorvel.qv_row_count(table);
        for (long r = 0; r < rows; r++)
        {
            for (int c = 0; c < columns; c++)
            {
                UIntPtr needed;
                int status = Quorvel.qv_cell_text(table, r, c, buf, (UIntPtr)buf.Length, out needed);
                if (status == Quorvel.QV_ERR_BUFFER)
                {
                    // A buffer of the needed size (NUL included) always succeeds.
                    buf = new byte[(int)needed];
                    status = Quorvel.qv_cell_text(table, r, c, buf, (UIntPtr)buf.Length, out needed);
                }
                if (status != Quorvel.QV_OK)
                {
                    output.Flush();
                    Console.Error.WriteLine("DumpCsv: row " + r + ": " + Quorvel.LastError(table));
                    Quorvel.qv_close(table);
                    return 1;
                }
                if (c != 0)
                    output.WriteByte((byte)',');
                PutField(output, buf, (int)needed - 1);
            }
            output.Write(lineEnd, 0, 2);
        }
        output.Flush();
        return Quorvel.qv_close(table) == Quorvel.QV_OK ? 0 : 1;
    }
}
