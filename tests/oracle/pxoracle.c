/*
 * pxoracle: an independent reference reader and writer of Paradox tables,
 * built on pxlib. It exists only for the tests: its output is compared byte
 * for byte with `pdx dump`, and the tables it writes are fed to our engine.
 * It is never linked into the product.
 *
 *   pxoracle dump FILE.DB   every record as CSV (header row of field names)
 *   pxoracle make DIR       sample tables NAME.DB plus NAME.expected.csv
 *   pxoracle check FILE.DB  read every record; prints "ok N" on success
 *   pxoracle selftest       checks of the oracle's own value converters
 *
 * Value formats of `dump` (shared with `pdx dump`):
 *   NULL                 empty field
 *   Alpha, field names   table code page -> UTF-8 (code page 0 means 437);
 *                        a byte that does not convert becomes U+FFFD
 *   Short, Long, AutoInc decimal integer
 *   Number, Money        first of %.15g, %.16g, %.17g that reads back exactly
 *   Date                 YYYY-MM-DD (day 1 = 0001-01-01, proleptic Gregorian)
 *   Time                 HH:MM:SS, ".mmm" appended when the ms are not 0
 *   Timestamp            YYYY-MM-DD HH:MM:SS[.mmm], rounded to the nearest ms
 *   Logical              true / false
 *   BCD                  decimal text with exactly d decimals, "-" if negative
 *   Bytes                lowercase hex of all bytes of the field
 *   BLOB (M B F O G)     the text <blob> (the .MB file is never opened)
 * CSV follows RFC 4180 with "\n" line ends: a field is quoted when it holds
 * a comma, a double quote, CR or LF; inner quotes are doubled.
 *
 * Where pxlib decodes a value, its result is printed; the oracle also decodes
 * the raw bytes itself and reports any disagreement on stderr.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <paradox.h>

/* ------------------------------------------------------------------ */
/* Small helpers                                                        */
/* ------------------------------------------------------------------ */

static const char* g_prog = "pxoracle";

static void die(const char* fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "%s: ", g_prog);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

static void* xmalloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) die("out of memory");
  return p;
}

typedef struct {
  char* p;
  size_t n, cap;
} buf_t;

static void buf_reserve(buf_t* b, size_t extra) {
  if (b->n + extra + 1 <= b->cap) return;
  size_t cap = b->cap ? b->cap : 256;
  while (cap < b->n + extra + 1) cap *= 2;
  char* p = realloc(b->p, cap);
  if (!p) die("out of memory");
  b->p = p;
  b->cap = cap;
}

static void buf_add(buf_t* b, const void* s, size_t n) {
  buf_reserve(b, n);
  memcpy(b->p + b->n, s, n);
  b->n += n;
  b->p[b->n] = '\0';
}

static void buf_adds(buf_t* b, const char* s) {
  buf_add(b, s, strlen(s));
}

static void buf_addc(buf_t* b, char c) {
  buf_add(b, &c, 1);
}

static void buf_clear(buf_t* b) {
  b->n = 0;
  if (b->p) b->p[0] = '\0';
}

static void buf_free(buf_t* b) {
  free(b->p);
  b->p = NULL;
  b->n = b->cap = 0;
}

/* Appends one CSV field (with the separating comma unless it is the first). */
static void csv_field(buf_t* line, const char* s, size_t n, int first) {
  if (!first) buf_addc(line, ',');
  int quote = 0;
  for (size_t i = 0; i < n; i++)
    if (s[i] == ',' || s[i] == '"' || s[i] == '\r' || s[i] == '\n') quote = 1;
  if (!quote) {
    buf_add(line, s, n);
    return;
  }
  buf_addc(line, '"');
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '"') buf_addc(line, '"');
    buf_addc(line, s[i]);
  }
  buf_addc(line, '"');
}

/* ------------------------------------------------------------------ */
/* Value converters used by dump                                        */
/* ------------------------------------------------------------------ */

/* Date value (day 1 = 0001-01-01) to a proleptic Gregorian calendar date. */
static void date_from_days(long long days, long long* y, int* m, int* d) {
  /* Shift to days since 0000-03-01, then split into 400-year eras. */
  long long z = days - 1 + 306;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;                                      /* [0, 146096] */
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* [0, 399] */
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               /* [0, 365] */
  long long mp = (5 * doy + 2) / 153;                                    /* [0, 11] */
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

static void fmt_date(long long days, char* out, size_t cap) {
  long long y;
  int m, d;
  date_from_days(days, &y, &m, &d);
  /* Years before 1 (day numbers below 1, not valid Paradox dates but found in
   * files): astronomical numbering, sign then four digits, e.g. -0001-12-31. */
  snprintf(out, cap, "%s%04lld-%02d-%02d", y < 0 ? "-" : "", y < 0 ? -y : y, m, d);
}

/* Milliseconds since midnight to HH:MM:SS[.mmm]. Values outside a day (not
 * valid, but possible in a file) keep going: 24:00:00, or "-" then the
 * absolute value for negative ones. */
static void fmt_time(long long ms, char* out, size_t cap) {
  if (ms < 0) {
    if (cap < 2) return;
    out[0] = '-';
    fmt_time(-ms, out + 1, cap - 1);
    return;
  }
  long long h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
  if (f)
    snprintf(out, cap, "%02lld:%02lld:%02lld.%03lld", h, mi, s, f);
  else
    snprintf(out, cap, "%02lld:%02lld:%02lld", h, mi, s);
}

static void fmt_timestamp(double v, char* out, size_t cap) {
  long long t = llround(v);
  long long days = t / 86400000, ms = t % 86400000;
  if (ms < 0) {
    ms += 86400000;
    days -= 1;
  }
  char date[32], time[32];
  fmt_date(days, date, sizeof date);
  fmt_time(ms, time, sizeof time);
  snprintf(out, cap, "%s %s", date, time);
}

/* Shortest of %.15g / %.16g / %.17g that reads back as the same double. */
static void fmt_double(double v, char* out, size_t cap) {
  for (int prec = 15; prec <= 17; prec++) {
    snprintf(out, cap, "%.*g", prec, v);
    if (strtod(out, NULL) == v) return;
  }
}

/* BCD field (17 bytes) with d decimals. Returns 0 for NULL, 1 otherwise.
 * A value is NULL unless bit 6 of byte 0 is set (all-zero fields, and fields
 * holding only the decimal count, as the engine writes for blanks).
 * Engine files converted from doubles carry junk nibbles (above 9) in the
 * low fraction digits: from the first such nibble on, every digit is taken
 * as 0, and *bad is set. */
static int fmt_bcd(const unsigned char* p, int d, char* out, size_t cap, int* bad) {
  *bad = 0;
  if (!(p[0] & 0x40)) return 0;
  if (d < 0) d = 0;
  if (d > 32) d = 32;
  int neg = !(p[0] & 0x80);
  char dig[32];
  int any = 0;
  for (int i = 0; i < 32; i++) {
    int nib = (i % 2 == 0) ? (p[1 + i / 2] >> 4) : (p[1 + i / 2] & 0x0f);
    if (neg) nib = 15 - nib;
    if (nib > 9) *bad = 1;
    if (*bad) nib = 0;
    dig[i] = (char)('0' + nib);
    if (nib) any = 1;
  }
  buf_t b = {0};
  if (neg && any) buf_addc(&b, '-');
  int ip = 32 - d, start = 0;
  while (start < ip && dig[start] == '0') start++;
  if (start == ip)
    buf_addc(&b, '0');
  else
    buf_add(&b, dig + start, (size_t)(ip - start));
  if (d > 0) {
    buf_addc(&b, '.');
    buf_add(&b, dig + ip, (size_t)d);
  }
  snprintf(out, cap, "%s", b.p);
  buf_free(&b);
  return 1;
}

/* Converts bytes in a code page to UTF-8; an unconvertible byte becomes
 * U+FFFD and conversion goes on with the next byte. */
static void to_utf8(iconv_t cd, const char* in, size_t n, buf_t* out) {
  char* ip = (char*)in;
  size_t il = n;
  iconv(cd, NULL, NULL, NULL, NULL);
  while (il > 0) {
    buf_reserve(out, il * 4 + 16);
    char* op = out->p + out->n;
    size_t ol = out->cap - out->n - 1;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out->n = (size_t)(op - out->p);
    out->p[out->n] = '\0';
    if (r == (size_t)-1) {
      if (errno == E2BIG) continue;
      /* EILSEQ or EINVAL: this byte does not start a valid character. */
      buf_adds(out, "\xEF\xBF\xBD");
      ip++;
      il--;
      iconv(cd, NULL, NULL, NULL, NULL);
    }
  }
}

static iconv_t open_codepage(int codepage, int to_utf8_dir) {
  char name[32];
  snprintf(name, sizeof name, "CP%d", codepage ? codepage : 437);
  iconv_t cd = to_utf8_dir ? iconv_open("UTF-8", name) : iconv_open(name, "UTF-8");
  if (cd == (iconv_t)-1) die("iconv cannot convert code page %s", name);
  return cd;
}

/* ------------------------------------------------------------------ */
/* Raw decoders, used to cross-check what pxlib reports                 */
/* ------------------------------------------------------------------ */

static int all_zero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return 0;
  return 1;
}

/* Short/Long/Date/Time/AutoInc: big-endian, top bit flipped. */
static int raw_int(const unsigned char* p, int n, long long* v) {
  if (all_zero(p, (size_t)n)) return 0;
  uint64_t u = (uint64_t)(p[0] ^ 0x80);
  for (int i = 1; i < n; i++) u = (u << 8) | p[i];
  int bits = n * 8;
  if (u & ((uint64_t)1 << (bits - 1))) u |= ~(uint64_t)0 << bits; /* sign extend */
  *v = (long long)u;
  return 1;
}

/* Number/Money/Timestamp. */
static int raw_double(const unsigned char* p, double* v) {
  unsigned char t[8];
  memcpy(t, p, 8);
  if (t[0] & 0x80)
    t[0] &= 0x7f;
  else if (all_zero(t, 8))
    return 0;
  else
    for (int i = 0; i < 8; i++) t[i] = (unsigned char)~t[i];
  uint64_t u = 0;
  for (int i = 0; i < 8; i++) u = (u << 8) | t[i];
  memcpy(v, &u, 8);
  return 1;
}

/* ------------------------------------------------------------------ */
/* Opening tables with pxlib                                            */
/* ------------------------------------------------------------------ */

typedef struct {
  const char* file;
  int errors;
} pxctx_t;

static void on_px_error(pxdoc_t* p, int level, const char* msg, void* data) {
  pxctx_t* ctx = data;
  if (level == PX_Warning) {
    fprintf(stderr, "%s: pxlib warning (%s): %s\n", g_prog, ctx ? ctx->file : "?", msg);
  } else {
    if (ctx) ctx->errors++;
    fprintf(stderr, "%s: pxlib error (%s): %s\n", g_prog, ctx ? ctx->file : "?", msg);
  }
}

static pxdoc_t* new_doc(pxctx_t* ctx) {
  pxdoc_t* doc = PX_new3(on_px_error, NULL, NULL, NULL, ctx);
  if (!doc) die("PX_new3 failed");
  return doc;
}

static const char* type_letter(int t) {
  switch (t) {
    case pxfAlpha:
      return "A";
    case pxfDate:
      return "D";
    case pxfShort:
      return "S";
    case pxfLong:
      return "I";
    case pxfCurrency:
      return "$";
    case pxfNumber:
      return "N";
    case pxfLogical:
      return "L";
    case pxfMemoBLOb:
      return "M";
    case pxfBLOb:
      return "B";
    case pxfFmtMemoBLOb:
      return "F";
    case pxfOLE:
      return "O";
    case pxfGraphic:
      return "G";
    case pxfTime:
      return "T";
    case pxfTimestamp:
      return "@";
    case pxfAutoInc:
      return "+";
    case pxfBCD:
      return "#";
    case pxfBytes:
      return "Y";
    default:
      return "?";
  }
}

/* ------------------------------------------------------------------ */
/* dump / check                                                         */
/* ------------------------------------------------------------------ */

typedef struct {
  long records;
  long disagreements;
} read_stats_t;

static void disagree(read_stats_t* st, const char* file, long rec, const char* field,
                     const char* pxval, const char* rawval) {
  st->disagreements++;
  fprintf(stderr, "%s: %s: record %ld, field %s: pxlib reads \"%s\", the raw bytes say \"%s\"\n",
          g_prog, file, rec, field, pxval, rawval);
}

/* Reads every record of FILE; appends the CSV to out when out is not NULL.
 * Returns 0 on success. */
static int read_table(const char* file, buf_t* out, read_stats_t* st) {
  pxctx_t ctx = {file, 0};
  pxdoc_t* doc = new_doc(&ctx);
  if (PX_open_file(doc, file) < 0) {
    fprintf(stderr, "%s: %s: pxlib cannot open the table\n", g_prog, file);
    PX_delete(doc);
    return 1;
  }
  pxhead_t* h = doc->px_head;
  int nf = PX_get_num_fields(doc);
  pxfield_t* fields = PX_get_fields(doc);
  int recsize = PX_get_recordsize(doc);
  /* A table without a code page has the character set of its language
   * driver, named here by the driver's sort-order code (0x14: BLROM800,
   * HP Roman-8); the other drivers of such tables leave it at 437. */
  iconv_t cd = h->px_doscodepage == 0 && (unsigned char)h->px_sortorder == 0x14
                   ? iconv_open("UTF-8", "HP-ROMAN8")
                   : open_codepage(h->px_doscodepage, 1);
  if (cd == (iconv_t)-1) die("iconv cannot convert HP-ROMAN8");

  if (nf <= 0 || !fields || recsize <= 0) {
    fprintf(stderr, "%s: %s: the table has no fields\n", g_prog, file);
    iconv_close(cd);
    PX_delete(doc);
    return 1;
  }
  int sum = 0;
  for (int i = 0; i < nf; i++) sum += fields[i].px_flen;
  if (sum != recsize) {
    fprintf(stderr, "%s: %s: field sizes add up to %d, record size is %d\n", g_prog, file, sum,
            recsize);
    iconv_close(cd);
    PX_delete(doc);
    return 1;
  }

  buf_t line = {0}, cell = {0};
  char** names = xmalloc(sizeof(char*) * (size_t)nf);
  for (int i = 0; i < nf; i++) {
    const char* nm = fields[i].px_fname ? fields[i].px_fname : "";
    buf_clear(&cell);
    to_utf8(cd, nm, strlen(nm), &cell);
    names[i] = strdup(cell.p ? cell.p : "");
    csv_field(&line, names[i], strlen(names[i]), i == 0);
  }
  buf_addc(&line, '\n');
  if (out) buf_add(out, line.p, line.n);

  unsigned char* rec = xmalloc((size_t)recsize);
  int nrec = PX_get_num_records(doc);
  int rc = 0;
  for (int r = 0; r < nrec && rc == 0; r++) {
    /* pxlib does not notice a short read: bytes missing at the end of the
     * file (some engine files stop inside their last block) stay as they are
     * in the buffer. Clear it, so that they read as zero. */
    memset(rec, 0, (size_t)recsize);
    if (!PX_get_record(doc, r, (char*)rec)) {
      fprintf(stderr, "%s: %s: pxlib cannot read record %d\n", g_prog, file, r);
      rc = 1;
      break;
    }
    buf_clear(&line);
    int off = 0;
    for (int i = 0; i < nf; i++) {
      pxfield_t* f = &fields[i];
      unsigned char* p = rec + off;
      char* cp = (char*)p;
      char txt[128], raw[128];
      int isnull = 1;
      buf_clear(&cell);
      txt[0] = raw[0] = '\0';
      switch (f->px_ftype) {
        case pxfAlpha: {
          char* v = NULL;
          int got = PX_get_data_alpha(doc, cp, f->px_flen, &v);
          if (got < 0) {
            fprintf(stderr, "%s: %s: record %d, field %s: pxlib cannot read the text\n", g_prog,
                    file, r, names[i]);
            rc = 1;
          } else if (got > 0 && v) {
            isnull = 0;
            size_t n = strnlen((const char*)p, (size_t)f->px_flen);
            to_utf8(cd, (const char*)p, n, &cell);
            if (strncmp(v, (const char*)p, n) != 0 || strlen(v) != n)
              disagree(st, file, r, names[i], v, "(raw text)");
          }
          if (v) doc->free(doc, v);
          if (isnull != (p[0] == 0))
            disagree(st, file, r, names[i], isnull ? "NULL" : "a value", p[0] ? "a value" : "NULL");
          break;
        }
        case pxfShort: {
          short v = 0;
          long long rv = 0;
          int got = PX_get_data_short(doc, cp, 2, &v) > 0;
          int rgot = raw_int(p, 2, &rv);
          if (got) {
            isnull = 0;
            snprintf(txt, sizeof txt, "%d", v);
            buf_adds(&cell, txt);
          }
          if (rgot) snprintf(raw, sizeof raw, "%lld", rv);
          if (got != rgot || (got && rv != v))
            disagree(st, file, r, names[i], got ? txt : "NULL", rgot ? raw : "NULL");
          break;
        }
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime: {
          long v = 0;
          long long rv = 0;
          int got = PX_get_data_long(doc, cp, 4, &v) > 0;
          int rgot = raw_int(p, 4, &rv);
          /* pxlib 0.6.8 on 64-bit machines tests 8 bytes of its 4-byte copy
           * for zero, so a NULL often comes back as -2^31 (a value that cannot
           * be stored: its encoding is all zero). Read that as the NULL it is. */
          if (got && !rgot && v == -2147483647L - 1) got = 0;
          if (got) {
            isnull = 0;
            if (f->px_ftype == pxfDate)
              fmt_date(v, txt, sizeof txt);
            else if (f->px_ftype == pxfTime)
              fmt_time(v, txt, sizeof txt);
            else
              snprintf(txt, sizeof txt, "%ld", v);
            buf_adds(&cell, txt);
          }
          if (got != rgot || (got && rv != v)) {
            char a[64], b[64];
            snprintf(a, sizeof a, "%ld", v);
            snprintf(b, sizeof b, "%lld", rv);
            disagree(st, file, r, names[i], got ? a : "NULL", rgot ? b : "NULL");
          }
          break;
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
          double v = 0, rv = 0;
          int got = PX_get_data_double(doc, cp, 8, &v) > 0;
          int rgot = raw_double(p, &rv);
          if (got) {
            isnull = 0;
            if (f->px_ftype == pxfTimestamp)
              fmt_timestamp(v, txt, sizeof txt);
            else
              fmt_double(v, txt, sizeof txt);
            buf_adds(&cell, txt);
          }
          if (got != rgot || (got && memcmp(&rv, &v, sizeof v) != 0)) {
            char a[64], b[64];
            snprintf(a, sizeof a, "%.17g", v);
            snprintf(b, sizeof b, "%.17g", rv);
            disagree(st, file, r, names[i], got ? a : "NULL", rgot ? b : "NULL");
          }
          break;
        }
        case pxfLogical: {
          char v = 0;
          int got = PX_get_data_byte(doc, cp, 1, &v) > 0;
          if (got) {
            isnull = 0;
            buf_adds(&cell, v ? "true" : "false");
          }
          int rgot = p[0] != 0;
          const char* rtxt = p[0] == 0x80 ? "false" : p[0] == 0x81 ? "true" : "(not 0x80/0x81)";
          if (got != rgot || (got && strcmp(rtxt, v ? "true" : "false") != 0))
            disagree(st, file, r, names[i], got ? (v ? "true" : "false") : "NULL",
                     rgot ? rtxt : "NULL");
          break;
        }
        case pxfBytes: {
          char* tmp = xmalloc((size_t)f->px_flen);
          char* vp = tmp;
          int got = PX_get_data_bytes(doc, cp, f->px_flen, &vp) > 0;
          int rgot = !all_zero(p, (size_t)f->px_flen);
          if (got) {
            isnull = 0;
            for (int k = 0; k < f->px_flen; k++) {
              snprintf(txt, sizeof txt, "%02x", (unsigned char)vp[k]);
              buf_adds(&cell, txt);
            }
          }
          if (got != rgot)
            disagree(st, file, r, names[i], got ? "value" : "NULL",
                     rgot ? "value" : "NULL (all zero)");
          free(tmp);
          break;
        }
        case pxfBCD: {
          int bad = 0;
          if (f->px_flen != 17) {
            fprintf(stderr, "%s: %s: BCD field %s has %d bytes, not 17\n", g_prog, file, names[i],
                    f->px_flen);
            rc = 1;
            break;
          }
          if (fmt_bcd(p, f->px_fdc, txt, sizeof txt, &bad)) {
            isnull = 0;
            buf_adds(&cell, txt);
            if ((p[0] & 0x3f) != f->px_fdc)
              fprintf(stderr,
                      "%s: %s: record %d, field %s: BCD value says %d decimals, field says %d\n",
                      g_prog, file, r, names[i], p[0] & 0x3f, f->px_fdc);
            if (bad)
              fprintf(
                  stderr,
                  "%s: %s: record %d, field %s: BCD digits from a nibble above 9 on read as 0\n",
                  g_prog, file, r, names[i]);
          }
          break;
        }
        case pxfMemoBLOb:
        case pxfBLOb:
        case pxfFmtMemoBLOb:
        case pxfOLE:
        case pxfGraphic: {
          /* The last 10 bytes: u32 address, u32 length, u16 modification number.
           * A length of 0 means NULL (or empty, which is the same). */
          if (f->px_flen < 10) {
            fprintf(stderr, "%s: %s: BLOB field %s is only %d bytes\n", g_prog, file, names[i],
                    f->px_flen);
            rc = 1;
            break;
          }
          const unsigned char* dsc = p + f->px_flen - 10;
          uint32_t len = (uint32_t)dsc[4] | (uint32_t)dsc[5] << 8 | (uint32_t)dsc[6] << 16 |
                         (uint32_t)dsc[7] << 24;
          if (len != 0) {
            isnull = 0;
            buf_adds(&cell, "<blob>");
          }
          break;
        }
        default:
          fprintf(stderr, "%s: %s: field %s has unknown type 0x%02x\n", g_prog, file, names[i],
                  (unsigned char)f->px_ftype);
          rc = 1;
          break;
      }
      csv_field(&line, cell.p ? cell.p : "", cell.n, i == 0);
      off += f->px_flen;
    }
    buf_addc(&line, '\n');
    if (out && rc == 0) buf_add(out, line.p, line.n);
    st->records++;
  }

  for (int i = 0; i < nf; i++) free(names[i]);
  free(names);
  free(rec);
  buf_free(&line);
  buf_free(&cell);
  iconv_close(cd);
  PX_delete(doc);
  if (ctx.errors) rc = 1;
  return rc;
}

static int cmd_dump(const char* file) {
  read_stats_t st = {0, 0};
  buf_t csv = {0};
  int rc = read_table(file, &csv, &st);
  /* Nothing on stdout unless the whole table was read. */
  if (rc == 0 && (fwrite(csv.p, 1, csv.n, stdout) != csv.n || fflush(stdout) != 0))
    die("cannot write to stdout");
  buf_free(&csv);
  if (st.disagreements)
    fprintf(stderr, "%s: %s: %ld values where pxlib and the raw bytes disagree (pxlib's shown)\n",
            g_prog, file, st.disagreements);
  return rc;
}

static int cmd_check(const char* file) {
  read_stats_t st = {0, 0};
  int rc = read_table(file, NULL, &st);
  if (rc != 0) return rc;
  printf("ok %ld\n", st.records);
  return 0;
}

/* index: pxlib reads the primary index and then every record through it;
 * pxlib refuses an index whose rows do not add up to the table's blocks. */
static int cmd_index(const char* db_file, const char* px_file) {
  pxctx_t ctx = {db_file, 0};
  pxctx_t ictx = {px_file, 0};
  pxdoc_t* doc = new_doc(&ctx);
  pxdoc_t* index = new_doc(&ictx);
  if (PX_open_file(doc, db_file) < 0) die("pxlib cannot open the table");
  if (PX_open_file(index, px_file) < 0) die("pxlib cannot open the index");
  if (PX_read_primary_index(index) < 0) die("pxlib cannot read the primary index");
  if (PX_add_primary_index(doc, index) < 0) die("pxlib refuses the primary index");
  int n = PX_get_num_records(doc);
  char* rec = malloc((size_t)PX_get_recordsize(doc));
  long read = 0;
  for (int i = 0; i < n; i++) {
    if (PX_get_record(doc, i, rec) != NULL) read++;
  }
  free(rec);
  if (ctx.errors || ictx.errors || read != n) {
    fprintf(stderr, "%s: %ld of %d records read through the index\n", g_prog, read, n);
    return 1;
  }
  printf("ok %ld\n", read);
  return 0;
}

/* ------------------------------------------------------------------ */
/* make: sample tables and their expected dumps                         */
/* ------------------------------------------------------------------ */

/*
 * Every cell is written from its text form: the text is parsed by the
 * writer below (not by the dump code) and the value stored with pxlib's
 * encoders. The expected dump of a cell is the same text, unless `out` is
 * given; NULL `in` means a NULL value. With `raw`, an Alpha cell's bytes are
 * stored as given (to put bytes into the table that do not convert).
 */
typedef struct {
  const char* in;
  const char* out;
  int raw;
} cell_t;

#define V(s) \
  { (s), NULL, 0 }
#define NUL \
  { NULL, NULL, 0 }
#define RAW(bytes, expect) \
  { (bytes), (expect), 1 }
#define OUT(s, expect) \
  { (s), (expect), 0 }

typedef struct {
  const char* name; /* UTF-8; stored in the table's code page */
  char type;
  int len;
} fdef_t;

#define MAXF 12

typedef struct {
  const char* table;
  int codepage;
  int nfields;
  fdef_t fields[MAXF];
  int nrows;
  const cell_t (*rows)[MAXF];
} tdef_t;

/* --- TYPES: every type pxlib writes, boundaries, NULLs, negatives --- */
static const cell_t types_rows[][MAXF] = {
    /* Name, Born, Small, Big, Price net, Ratio, Ok, At, Stamp, Id, Raw */
    {V("Alpha"), V("1996-05-04"), V("1"), V("1"), V("12.34"), V("1"), V("true"), V("01:00:01"),
     V("2020-02-01 01:00:01"), V("1"), V("01020304")},
    {NUL, NUL, NUL, NUL, NUL, NUL, NUL, NUL, NUL, V("2"), NUL},
    {V("Minus"), V("1900-01-01"), V("-1"), V("-1"), V("-0.01"), V("-1"), V("false"), V("00:00:00"),
     V("1900-01-01 00:00:00"), V("3"), V("ff00abcd")},
    {V("Max"), V("9999-12-31"), V("32767"), V("2147483647"), V("99999999999.99"),
     V("1.7976931348623157e+308"), V("true"), V("23:59:59.999"), V("9999-12-31 23:59:59.999"),
     V("2147483647"), V("7fffffff")},
    {V("Min"), V("0001-01-01"), V("-32767"), V("-2147483647"), V("-1234567.89"),
     V("4.94065645841247e-324"), V("false"), V("00:00:00.001"), V("0001-01-01 00:00:00.001"),
     V("4"), V("80000000")},
    {V("Zero"), V("2000-02-29"), V("0"), V("0"), V("0"), V("0"), V("false"), V("12:00:00.500"),
     V("2000-02-29 12:00:00.500"), V("5"), V("ab000000")},
    {V("Doubles"), V("1066-10-14"), V("100"), V("100000"), V("0.1"), V("0.30000000000000004"), NUL,
     NUL, V("1066-10-14 00:00:00"), V("6"), NUL},
    {V("More"), V("1900-02-28"), V("-100"), V("-100000"), V("100.5"), V("0.3333333333333333"),
     V("true"), V("13:14:15.010"), V("1999-12-31 23:59:59.999"), V("7"), V("ffffffff")},
    {V("Exp"), V("1900-03-01"), V("256"), V("65536"), V("1e+15"), V("1e+20"), V("false"),
     V("00:00:01"), V("1970-01-01 00:00:00"), V("8"), V("10ff00ff")},
    {V("Tiny"), V("2100-12-31"), V("-256"), V("-65536"), V("-0.99"), V("-1e-05"), V("true"),
     V("09:05:00"), V("2038-01-19 03:14:07.250"), V("9"), V("11223344")},
};

/* --- TEXT: CSV quoting and code page 1252 text --- */
static const cell_t text_rows[][MAXF] = {
    {V("1"), V("plain")},
    {V("2"), V("Smith, John")},
    {V("3"), V("She said \"hi\"")},
    {V("4"), V("two\nlines")},
    {V("5"), V("cr\rhere")},
    {V("6"), V("\"")},
    {V("7"), V(",")},
    {V("8"), NUL},
    {V("9"), OUT("", "")}, /* an empty string is stored as NULL */
    {V("10"), V("  padded  ")},
    {V("11"), V("ABCDEFGHIJKLMNOPQRSTUVWX")}, /* fills the field: no NUL */
    {V("12"), V("Café crème €5 — «ok»")},
    {V("13"), RAW("bad\x81 byte", "bad\xEF\xBF\xBD byte")},
    {V("14"), RAW("\x8d\x8f\x90\x9d", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
    {V("15"), V("tab\there; semi;colon")},
    {NUL, V("no number")},
};

/* --- CYR1251: Cyrillic names and text in code page 1251 --- */
static const cell_t cyr1251_rows[][MAXF] = {
    {V("1"), V("Книга"), V("100.5")},
    {V("2"), V("Ёжик в тумане"), V("0.99")},
    {V("3"), V("Война и мир, том 1"), V("-5")},
    {V("4"), NUL, NUL},
    {V("5"), V("№ 7 «Лето»"), V("1234.56")},
    {V("6"), RAW("\xcf\xf0\x98\xe8", "Пр\xEF\xBF\xBDи"), V("0.01")},
    {V("-7"), V("ЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя"), V("-0.5")},
};

/* --- DOS866: code page 866 --- */
static const cell_t dos866_rows[][MAXF] = {
    {V("Привет"), V("2024-12-31")},
    {V("Ёлка"), V("1999-01-01")},
    {V("╔═╗ ║ ╚═╝"), NUL},
    {NUL, V("1812-09-07")},
};

/* --- CP0: header code page 0, read as 437 --- */
static const cell_t cp0_rows[][MAXF] = {
    {V("Müller"), V("1")},
    {V("½ price ±2°"), V("2")},
    {V("Straße ñ Ç"), V("3")},
    {V("ascii only"), NUL},
};

static const tdef_t small_tables[] = {
    {"TYPES",
     1252,
     11,
     {{"Name", pxfAlpha, 24},
      {"Born", pxfDate, 4},
      {"Small", pxfShort, 2},
      {"Big", pxfLong, 4},
      {"Price, net", pxfCurrency, 8},
      {"Ratio", pxfNumber, 8},
      {"Ok", pxfLogical, 1},
      {"At", pxfTime, 4},
      {"Stamp", pxfTimestamp, 8},
      {"Id", pxfAutoInc, 4},
      {"Raw", pxfBytes, 4}},
     (int)(sizeof types_rows / sizeof types_rows[0]),
     types_rows},
    {"TEXT",
     1252,
     2,
     {{"No", pxfShort, 2}, {"Say \"what\"", pxfAlpha, 24}},
     (int)(sizeof text_rows / sizeof text_rows[0]),
     text_rows},
    {"CYR1251",
     1251,
     3,
     {{"Номер", pxfShort, 2}, {"Название", pxfAlpha, 60}, {"Цена", pxfCurrency, 8}},
     (int)(sizeof cyr1251_rows / sizeof cyr1251_rows[0]),
     cyr1251_rows},
    {"DOS866",
     866,
     2,
     {{"Имя", pxfAlpha, 20}, {"Дата", pxfDate, 4}},
     (int)(sizeof dos866_rows / sizeof dos866_rows[0]),
     dos866_rows},
    {"CP0",
     0,
     2,
     {{"Text", pxfAlpha, 20}, {"N", pxfLong, 4}},
     (int)(sizeof cp0_rows / sizeof cp0_rows[0]),
     cp0_rows},
    {"EMPTY",
     1252,
     4,
     {{"Id", pxfLong, 4},
      {"Name", pxfAlpha, 10},
      {"When", pxfTimestamp, 8},
      {"Flag", pxfLogical, 1}},
     0,
     NULL},
};

/* Text parsers of the writer. */
static void parse_date(const char* s, int* y, int* m, int* d) {
  if (sscanf(s, "%d-%d-%d", y, m, d) != 3) die("bad date text '%s'", s);
}

static long parse_time_ms(const char* s) {
  int h, mi, sec, ms = 0, n = 0;
  if (sscanf(s, "%d:%d:%d%n", &h, &mi, &sec, &n) != 3) die("bad time text '%s'", s);
  if (s[n] == '.') {
    if (strlen(s + n + 1) != 3 || sscanf(s + n + 1, "%d", &ms) != 1) die("bad time text '%s'", s);
  }
  return ((long)h * 3600 + mi * 60 + sec) * 1000 + ms;
}

static long days_of(int y, int m, int d) {
  /* pxlib's own converter: serial day number, Julian day 1721425 = day 0. */
  return PX_GregorianToSdn(y, m, d) - 1721425;
}

static double parse_timestamp(const char* s) {
  int y, m, d;
  char date[32];
  const char* sp = strchr(s, ' ');
  if (!sp || (size_t)(sp - s) >= sizeof date) die("bad timestamp text '%s'", s);
  memcpy(date, s, (size_t)(sp - s));
  date[sp - s] = '\0';
  parse_date(date, &y, &m, &d);
  return (double)days_of(y, m, d) * 86400000.0 + (double)parse_time_ms(sp + 1);
}

static void to_codepage(iconv_t cd, const char* utf8, char* out, size_t cap, size_t* outlen) {
  char *ip = (char*)utf8, *op = out;
  size_t il = strlen(utf8), ol = cap;
  iconv(cd, NULL, NULL, NULL, NULL);
  if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || iconv(cd, NULL, NULL, &op, &ol) == (size_t)-1)
    die("'%s' does not fit the field or the code page", utf8);
  *outlen = (size_t)(op - out);
}

typedef struct {
  pxdoc_t* doc;
  pxctx_t ctx;
  FILE* fp;
  iconv_t to_cp;
  unsigned char* rec;
  int recsize;
} writer_t;

static void writer_open(writer_t* w, const char* dir, const char* table, int codepage,
                        const fdef_t* defs, int nf) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.DB", dir, table);
  w->ctx.file = table;
  w->ctx.errors = 0;
  w->doc = new_doc(&w->ctx);
  w->to_cp = open_codepage(codepage, 0);
  /* pxlib keeps the field array and frees it (and the names) itself. */
  pxfield_t* f = w->doc->malloc(w->doc, sizeof(pxfield_t) * (size_t)nf, "pxoracle fields");
  if (!f) die("out of memory");
  w->recsize = 0;
  for (int i = 0; i < nf; i++) {
    char name[128];
    size_t n;
    to_codepage(w->to_cp, defs[i].name, name, sizeof name - 1, &n);
    name[n] = '\0';
    f[i].px_fname = PX_strdup(w->doc, name);
    f[i].px_ftype = defs[i].type;
    f[i].px_flen = defs[i].len;
    f[i].px_fdc = 0;
    w->recsize += defs[i].len;
  }
  w->fp = fopen(path, "w+");
  if (!w->fp) die("cannot create %s: %s", path, strerror(errno));
  if (PX_create_fp(w->doc, f, nf, w->fp, pxfFileTypNonIndexDB) < 0)
    die("pxlib cannot create %s", path);
  w->doc->px_head->px_doscodepage = codepage;
  /* Also rewrites the header, now with the code page. */
  if (PX_set_tablename(w->doc, table) < 0) die("pxlib cannot name %s", path);
  w->rec = xmalloc((size_t)w->recsize);
}

static void writer_put(writer_t* w) {
  if (PX_put_record(w->doc, (char*)w->rec) < 0)
    die("pxlib cannot write a record of %s", w->ctx.file);
}

static void writer_close(writer_t* w) {
  /* One more header write so that the header counters are current. */
  if (PX_set_tablename(w->doc, w->ctx.file) < 0) die("pxlib cannot finish %s", w->ctx.file);
  PX_delete(w->doc);
  if (fclose(w->fp) != 0) die("cannot write %s", w->ctx.file);
  iconv_close(w->to_cp);
  free(w->rec);
  if (w->ctx.errors) die("pxlib reported errors while writing %s", w->ctx.file);
}

static void put_cell(writer_t* w, const fdef_t* f, const cell_t* c, unsigned char* p,
                     long* autoinc_max) {
  pxdoc_t* doc = w->doc;
  char* cp = (char*)p;
  memset(p, 0, (size_t)f->len);
  if (!c->in) return; /* NULL: all zero */
  switch (f->type) {
    case pxfAlpha: {
      char tmp[512];
      size_t n;
      if (c->raw) {
        n = strlen(c->in);
        if (n > sizeof tmp - 1) die("text too long");
        memcpy(tmp, c->in, n);
      } else {
        to_codepage(w->to_cp, c->in, tmp, sizeof tmp - 1, &n);
      }
      if (n > (size_t)f->len) die("'%s' is longer than field %s", c->in, f->name);
      tmp[n] = '\0';
      /* PX_put_data_alpha copies up to the field width, no NUL needed then. */
      PX_put_data_alpha(doc, cp, f->len, tmp);
      break;
    }
    case pxfShort:
      PX_put_data_short(doc, cp, 2, (short)strtol(c->in, NULL, 10));
      break;
    case pxfLong:
      PX_put_data_long(doc, cp, 4, (int)strtol(c->in, NULL, 10));
      break;
    case pxfAutoInc: {
      long v = strtol(c->in, NULL, 10);
      if (v > *autoinc_max) *autoinc_max = v;
      PX_put_data_long(doc, cp, 4, (int)v);
      break;
    }
    case pxfDate: {
      int y, m, d;
      parse_date(c->in, &y, &m, &d);
      PX_put_data_long(doc, cp, 4, (int)days_of(y, m, d));
      break;
    }
    case pxfTime:
      PX_put_data_long(doc, cp, 4, (int)parse_time_ms(c->in));
      break;
    case pxfCurrency:
    case pxfNumber:
      PX_put_data_double(doc, cp, 8, strtod(c->in, NULL));
      break;
    case pxfTimestamp:
      PX_put_data_double(doc, cp, 8, parse_timestamp(c->in));
      break;
    case pxfLogical:
      if (strcmp(c->in, "true") != 0 && strcmp(c->in, "false") != 0) die("bad logical '%s'", c->in);
      PX_put_data_byte(doc, cp, 1, strcmp(c->in, "true") == 0 ? 1 : 0);
      break;
    case pxfBytes: {
      size_t n = strlen(c->in);
      if (n != (size_t)f->len * 2) die("bytes '%s' do not fill field %s", c->in, f->name);
      char tmp[256];
      for (int i = 0; i < f->len; i++) {
        unsigned v;
        if (sscanf(c->in + 2 * i, "%2x", &v) != 1) die("bad hex '%s'", c->in);
        tmp[i] = (char)v;
      }
      PX_put_data_bytes(doc, cp, f->len, tmp);
      break;
    }
    default:
      die("make cannot write field type %s", type_letter(f->type));
  }
}

static FILE* open_expected(const char* dir, const char* table) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.expected.csv", dir, table);
  FILE* fp = fopen(path, "w");
  if (!fp) die("cannot create %s: %s", path, strerror(errno));
  return fp;
}

static void write_header_line(FILE* fp, const fdef_t* defs, int nf) {
  buf_t line = {0};
  for (int i = 0; i < nf; i++) csv_field(&line, defs[i].name, strlen(defs[i].name), i == 0);
  buf_addc(&line, '\n');
  fwrite(line.p, 1, line.n, fp);
  buf_free(&line);
}

static void make_small(const char* dir, const tdef_t* t) {
  writer_t w;
  writer_open(&w, dir, t->table, t->codepage, t->fields, t->nfields);
  FILE* exp = open_expected(dir, t->table);
  write_header_line(exp, t->fields, t->nfields);
  long autoinc_max = 0;
  buf_t line = {0};
  for (int r = 0; r < t->nrows; r++) {
    int off = 0;
    buf_clear(&line);
    for (int i = 0; i < t->nfields; i++) {
      const cell_t* c = &t->rows[r][i];
      put_cell(&w, &t->fields[i], c, w.rec + off, &autoinc_max);
      off += t->fields[i].len;
      const char* e = c->out ? c->out : c->in ? c->in : "";
      csv_field(&line, e, strlen(e), i == 0);
    }
    buf_addc(&line, '\n');
    fwrite(line.p, 1, line.n, exp);
    w.doc->px_head->px_autoinc = (int)autoinc_max;
    writer_put(&w);
  }
  buf_free(&line);
  writer_close(&w);
  if (fclose(exp) != 0) die("cannot write the expected dump of %s", t->table);
}

/* Calendar stepping for the generated tables, independent of both
 * pxlib's and the dump's day-number conversions. */
static int days_in_month(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return dm[m - 1];
}

static void step_days(int* y, int* m, int* d, int n) {
  while (n-- > 0) {
    if (++*d > days_in_month(*y, *m)) {
      *d = 1;
      if (++*m > 12) {
        *m = 1;
        ++*y;
      }
    }
  }
}

/* Quarter values q/4 written from integer arithmetic. */
static void quarter_text(long q, char* out, size_t cap) {
  static const char* frac[] = {"", ".25", ".5", ".75"};
  long a = q < 0 ? -q : q;
  snprintf(out, cap, "%s%ld%s", q < 0 ? "-" : "", a / 4, frac[a % 4]);
}

/* MANY: 5000 narrow records (2 KiB blocks). */
static void make_many(const char* dir) {
  static const fdef_t defs[] = {
      {"No", pxfLong, 4}, {"Code", pxfShort, 2}, {"Name", pxfAlpha, 12}, {"Day", pxfDate, 4}};
  const int nf = 4, rows = 5000;
  writer_t w;
  writer_open(&w, dir, "MANY", 1252, defs, nf);
  FILE* exp = open_expected(dir, "MANY");
  write_header_line(exp, defs, nf);
  int y = 1899, m = 12, d = 25;
  for (int i = 0; i < rows; i++) {
    unsigned char* p = w.rec;
    char name[16];
    long no = (long)i * 429497 - 1073741823; /* spans negative and positive */
    int code = (i * 13) % 65535 - 32767;     /* -32767 .. 32767 */
    step_days(&y, &m, &d, 1 + i % 3);
    snprintf(name, sizeof name, "Row %05d", i);
    PX_put_data_long(w.doc, (char*)p, 4, (int)no);
    if (i % 11 == 5)
      memset(p + 4, 0, 2);
    else
      PX_put_data_short(w.doc, (char*)p + 4, 2, (short)code);
    memset(p + 6, 0, 12);
    if (i % 17 != 3) PX_put_data_alpha(w.doc, (char*)p + 6, 12, name);
    PX_put_data_long(w.doc, (char*)p + 18, 4, (int)days_of(y, m, d));
    writer_put(&w);
    fprintf(exp, "%ld,", no);
    if (i % 11 != 5) fprintf(exp, "%d", code);
    fprintf(exp, ",%s,%04d-%02d-%02d\n", i % 17 != 3 ? name : "", y, m, d);
  }
  writer_close(&w);
  if (fclose(exp) != 0) die("cannot write the expected dump of MANY");
}

/* WIDE: 1200 records of 164 bytes (16 KiB blocks). */
static void make_wide(const char* dir) {
  static const fdef_t defs[] = {{"Id", pxfAutoInc, 4},      {"Text", pxfAlpha, 120},
                                {"Amount", pxfCurrency, 8}, {"Stamp", pxfTimestamp, 8},
                                {"Clock", pxfTime, 4},      {"Flag", pxfLogical, 1},
                                {"Ratio", pxfNumber, 8},    {"Tag", pxfBytes, 11}};
  const int nf = 8, rows = 1200;
  writer_t w;
  writer_open(&w, dir, "WIDE", 1251, defs, nf);
  FILE* exp = open_expected(dir, "WIDE");
  write_header_line(exp, defs, nf);
  int y = 1950, m = 6, d = 15;
  buf_t line = {0};
  for (int i = 0; i < rows; i++) {
    unsigned char* p = w.rec;
    char txt[160], cell[64];
    memset(p, 0, (size_t)w.recsize);
    buf_clear(&line);
    /* Id */
    PX_put_data_long(w.doc, (char*)p, 4, i + 1);
    snprintf(cell, sizeof cell, "%d", i + 1);
    csv_field(&line, cell, strlen(cell), 1);
    /* Text: Cyrillic, with a comma every fifth record */
    snprintf(txt, sizeof txt, "Запись %d%s", i, i % 5 == 0 ? ", особая" : "");
    {
      char cpbuf[200];
      size_t n;
      to_codepage(w.to_cp, txt, cpbuf, sizeof cpbuf - 1, &n);
      cpbuf[n] = '\0';
      PX_put_data_alpha(w.doc, (char*)p + 4, 120, cpbuf);
    }
    csv_field(&line, txt, strlen(txt), 0);
    /* Amount: quarters, NULL every seventh */
    if (i % 7 == 3) {
      csv_field(&line, "", 0, 0);
    } else {
      long q = (long)i * 37 - 20000;
      PX_put_data_double(w.doc, (char*)p + 124, 8, (double)q / 4.0);
      quarter_text(q, cell, sizeof cell);
      csv_field(&line, cell, strlen(cell), 0);
    }
    /* Stamp: a day and a time of day in whole ms */
    step_days(&y, &m, &d, 29);
    long ms = ((long)i * 7919 * 1000 + i * 37) % 86400000;
    PX_put_data_double(w.doc, (char*)p + 132, 8,
                       (double)days_of(y, m, d) * 86400000.0 + (double)ms);
    if (ms % 1000)
      snprintf(cell, sizeof cell, "%04d-%02d-%02d %02ld:%02ld:%02ld.%03ld", y, m, d, ms / 3600000,
               ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    else
      snprintf(cell, sizeof cell, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, m, d, ms / 3600000,
               ms / 60000 % 60, ms / 1000 % 60);
    csv_field(&line, cell, strlen(cell), 0);
    /* Clock: NULL every ninth */
    if (i % 9 == 4) {
      csv_field(&line, "", 0, 0);
    } else {
      long t = ((long)i * 3601001) % 86400000;
      PX_put_data_long(w.doc, (char*)p + 140, 4, (int)t);
      if (t % 1000)
        snprintf(cell, sizeof cell, "%02ld:%02ld:%02ld.%03ld", t / 3600000, t / 60000 % 60,
                 t / 1000 % 60, t % 1000);
      else
        snprintf(cell, sizeof cell, "%02ld:%02ld:%02ld", t / 3600000, t / 60000 % 60,
                 t / 1000 % 60);
      csv_field(&line, cell, strlen(cell), 0);
    }
    /* Flag: NULL, true, false in turn */
    if (i % 3 == 0) {
      csv_field(&line, "", 0, 0);
    } else {
      PX_put_data_byte(w.doc, (char*)p + 144, 1, i % 3 == 1 ? 1 : 0);
      csv_field(&line, i % 3 == 1 ? "true" : "false", i % 3 == 1 ? 4 : 5, 0);
    }
    /* Ratio: integers of both signs */
    {
      long v = (long)(i % 2 ? -1 : 1) * (long)i * 1001;
      PX_put_data_double(w.doc, (char*)p + 145, 8, (double)v);
      snprintf(cell, sizeof cell, "%ld", v);
      csv_field(&line, cell, strlen(cell), 0);
    }
    /* Tag: 11 bytes, first byte never 0 */
    {
      char tag[11];
      char hex[32];
      for (int k = 0; k < 11; k++) {
        tag[k] = (char)(k == 0 ? 0x80 | (i & 0x7f) : (i * 31 + k * 7) & 0xff);
        snprintf(hex + 2 * k, 3, "%02x", (unsigned char)tag[k]);
      }
      PX_put_data_bytes(w.doc, (char*)p + 153, 11, tag);
      csv_field(&line, hex, 22, 0);
    }
    buf_addc(&line, '\n');
    fwrite(line.p, 1, line.n, exp);
    w.doc->px_head->px_autoinc = i + 1;
    writer_put(&w);
  }
  buf_free(&line);
  writer_close(&w);
  if (fclose(exp) != 0) die("cannot write the expected dump of WIDE");
}

static int cmd_make(const char* dir) {
  mkdir(dir, 0777); /* may exist already */
  struct stat sb;
  if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) die("%s is not a directory", dir);
  for (size_t i = 0; i < sizeof small_tables / sizeof small_tables[0]; i++) {
    make_small(dir, &small_tables[i]);
    printf("%s/%s.DB\n", dir, small_tables[i].table);
  }
  make_many(dir);
  printf("%s/MANY.DB\n", dir);
  make_wide(dir);
  printf("%s/WIDE.DB\n", dir);
  return 0;
}

/* ------------------------------------------------------------------ */
/* selftest: the converters against known values                        */
/* ------------------------------------------------------------------ */

static int st_fail;

static void expect_str(const char* what, const char* got, const char* want) {
  if (strcmp(got, want) != 0) {
    fprintf(stderr, "selftest: %s: got \"%s\", want \"%s\"\n", what, got, want);
    st_fail++;
  }
}

static int hexval(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

static void hex_to_bytes(const char* hex, unsigned char* out) {
  size_t n = strlen(hex) / 2;
  for (size_t i = 0; i < n; i++)
    out[i] = (unsigned char)(hexval(hex[2 * i]) * 16 + hexval(hex[2 * i + 1]));
}

static int cmd_selftest(void) {
  char out[128];
  static const struct {
    long long days;
    const char* text;
  } dates[] = {{1, "0001-01-01"},      {728783, "1996-05-04"}, {736695, "2018-01-01"},
               {693596, "1900-01-01"}, {693654, "1900-02-28"}, {693655, "1900-03-01"},
               {730179, "2000-02-29"}, {730180, "2000-03-01"}, {3652059, "9999-12-31"},
               {719163, "1970-01-01"}, {59, "0001-02-28"},     {60, "0001-03-01"},
               {0, "0000-12-31"},      {-366, "-0001-12-31"},  {-365, "0000-01-01"}};
  for (size_t i = 0; i < sizeof dates / sizeof dates[0]; i++) {
    fmt_date(dates[i].days, out, sizeof out);
    expect_str("date", out, dates[i].text);
    /* The writer's direction (pxlib's converter) must agree; it knows no
     * years before 1. */
    int y, m, d;
    if (dates[i].days < 1) continue;
    sscanf(dates[i].text, "%d-%d-%d", &y, &m, &d);
    if (days_of(y, m, d) != dates[i].days) {
      fprintf(stderr, "selftest: pxlib day number of %s is %ld, want %lld\n", dates[i].text,
              days_of(y, m, d), dates[i].days);
      st_fail++;
    }
  }

  static const struct {
    long long ms;
    const char* text;
  } times[] = {{0, "00:00:00"},
               {3601000, "01:00:01"},
               {86399999, "23:59:59.999"},
               {43200500, "12:00:00.500"},
               {1, "00:00:00.001"},
               {47655010, "13:14:15.010"},
               {86400000, "24:00:00"},
               {-1500, "-00:00:01.500"}};
  for (size_t i = 0; i < sizeof times / sizeof times[0]; i++) {
    fmt_time(times[i].ms, out, sizeof out);
    expect_str("time", out, times[i].text);
  }

  static const struct {
    double v;
    const char* text;
  } stamps[] = {{63716202001000.0, "2020-02-01 01:00:01"},
                {62135683200000.0, "1970-01-01 00:00:00"},
                {62135683200000.4, "1970-01-01 00:00:00"},
                {62135683200000.6, "1970-01-01 00:00:00.001"},
                {86400001.0, "0001-01-01 00:00:00.001"}};
  for (size_t i = 0; i < sizeof stamps / sizeof stamps[0]; i++) {
    fmt_timestamp(stamps[i].v, out, sizeof out);
    expect_str("timestamp", out, stamps[i].text);
  }

  static const struct {
    double v;
    const char* text;
  } dbl[] = {{1, "1"},
             {12.34, "12.34"},
             {-0.01, "-0.01"},
             {1e20, "1e+20"},
             {0.1 + 0.2, "0.30000000000000004"},
             {1.0 / 3, "0.3333333333333333"},
             {100.5, "100.5"},
             {0, "0"},
             {5e-324, "4.94065645841247e-324"},
             {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (size_t i = 0; i < sizeof dbl / sizeof dbl[0]; i++) {
    fmt_double(dbl[i].v, out, sizeof out);
    expect_str("double", out, dbl[i].text);
  }

  /* Raw encodings from the format notes (section 8). */
  static const struct {
    const char* hex;
    double v;
  } enc[] = {{"BFF0000000000000", 1.0},   {"400FFFFFFFFFFFFF", -1.0},
             {"C028AE147AE147AE", 12.34}, {"407B851EB851EB84", -0.01},
             {"C059200000000000", 100.5}, {"C2CCF98ACB193400", 63716202001000.0}};
  for (size_t i = 0; i < sizeof enc / sizeof enc[0]; i++) {
    unsigned char b[8];
    double v = 0;
    hex_to_bytes(enc[i].hex, b);
    if (!raw_double(b, &v) || v != enc[i].v) {
      fprintf(stderr, "selftest: raw double %s -> %.17g, want %.17g\n", enc[i].hex, v, enc[i].v);
      st_fail++;
    }
  }
  static const struct {
    const char* hex;
    long long v;
  } ints[] = {{"8001", 1},      {"8100", 256},        {"7FFE", -2},         {"80000001", 1},
              {"7FFFFFFF", -1}, {"800B1ECF", 728783}, {"8036F268", 3601000}};
  for (size_t i = 0; i < sizeof ints / sizeof ints[0]; i++) {
    unsigned char b[4];
    long long v = 0;
    hex_to_bytes(ints[i].hex, b);
    if (!raw_int(b, (int)strlen(ints[i].hex) / 2, &v) || v != ints[i].v) {
      fprintf(stderr, "selftest: raw int %s -> %lld, want %lld\n", ints[i].hex, v, ints[i].v);
      st_fail++;
    }
  }

  static const struct {
    const char* hex; /* 17 bytes */
    int d;
    const char* text;
  } bcd[] = {
      {"C200000000000000000000000000000123", 2, "1.23"},
      {"42FFFFFFFFFFFFFFFFFFFFFFFFFFFFFEDC", 2, "-1.23"},
      {"C000000000000000000000000000000001", 0, "1"},
      {"C200000000000000000000000000000000", 2, "0.00"},
      {"C400000000000000000000000001234567", 4, "123.4567"},
      {"E000000000000000000000000000000001", 32, "0.00000000000000000000000000000001"},
      {"C099999999999999999999999999999999", 0, "99999999999999999999999999999999"},
      {"40FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA", 0, "-5"},
      /* junk nibbles in engine files: digits from the first one on are 0 */
      {"E01229999999999999980B00E00000BF4A", 32, "0.12299999999999999800000000000000"},
      {"60EDD666666666666667F4FF1FFFFF40B5", 32, "-0.12299999999999999800000000000000"},
      /* bit 6 clear: blank, whatever the decimal count says */
      {"0600000000000000000000000000000000", 6, "NULL"},
      {"C600000000000000000000000000000000", 6, "0.000000"},
  };
  for (size_t i = 0; i < sizeof bcd / sizeof bcd[0]; i++) {
    unsigned char b[17];
    int bad;
    if (strlen(bcd[i].hex) != 34) die("selftest: BCD case %zu is not 17 bytes", i);
    hex_to_bytes(bcd[i].hex, b);
    if (!fmt_bcd(b, bcd[i].d, out, sizeof out, &bad)) strcpy(out, "NULL");
    expect_str("bcd", out, bcd[i].text);
  }
  {
    unsigned char b[17] = {0};
    int bad;
    if (fmt_bcd(b, 2, out, sizeof out, &bad)) {
      fprintf(stderr, "selftest: all-zero BCD is not NULL\n");
      st_fail++;
    }
  }

  static const struct {
    int cp;
    const char* in;
    const char* want;
  } cps[] = {{1251, "\xCA\xED\xE8\xE3\xE0", "Книга"},
             {1251, "a\x98z", "a\xEF\xBF\xBDz"},
             {1252, "caf\xE9 \x80", "café €"},
             {1252, "\x81\x81", "\xEF\xBF\xBD\xEF\xBF\xBD"},
             {0, "M\x81ller", "Müller"},
             {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
             {936, "\xC4\xE3\xBA\xC3", "你好"},
             {936, "ab\xC4", "ab\xEF\xBF\xBD"}};
  for (size_t i = 0; i < sizeof cps / sizeof cps[0]; i++) {
    iconv_t cd = open_codepage(cps[i].cp, 1);
    buf_t b = {0};
    to_utf8(cd, cps[i].in, strlen(cps[i].in), &b);
    expect_str("code page", b.p ? b.p : "", cps[i].want);
    buf_free(&b);
    iconv_close(cd);
  }

  static const struct {
    const char* in;
    const char* want;
  } csv[] = {{"plain", "plain"},       {"a,b", "\"a,b\""},   {"say \"x\"", "\"say \"\"x\"\"\""},
             {"l1\nl2", "\"l1\nl2\""}, {"cr\r", "\"cr\r\""}, {"", ""},
             {" sp ", " sp "},         {"semi;", "semi;"}};
  for (size_t i = 0; i < sizeof csv / sizeof csv[0]; i++) {
    buf_t b = {0};
    csv_field(&b, csv[i].in, strlen(csv[i].in), 1);
    expect_str("csv", b.p ? b.p : "", csv[i].want);
    buf_free(&b);
  }

  if (st_fail) {
    fprintf(stderr, "selftest: %d failures\n", st_fail);
    return 1;
  }
  printf("selftest ok\n");
  return 0;
}

/* ------------------------------------------------------------------ */

static int usage(void) {
  fprintf(stderr,
          "usage: %s dump FILE.DB | make DIR | check FILE.DB | selftest\n"
          "  dump   print every record as CSV (UTF-8, header row of field names)\n"
          "  make   write sample tables NAME.DB and their expected dumps NAME.expected.csv\n"
          "  check  read every record, print \"ok N\"\n"
          "  selftest  check the oracle's own converters\n",
          g_prog);
  return 2;
}

int main(int argc, char** argv) {
  /* pxlib's PX_boot() would switch to the user's locale; numbers must be
   * printed and parsed in the C locale, so it is not called. */
  setlocale(LC_ALL, "C");
  if (argc == 2 && strcmp(argv[1], "selftest") == 0) return cmd_selftest();
  if (argc == 4 && strcmp(argv[1], "index") == 0) return cmd_index(argv[2], argv[3]);
  if (argc != 3) return usage();
  int rc;
  if (strcmp(argv[1], "dump") == 0)
    rc = cmd_dump(argv[2]);
  else if (strcmp(argv[1], "make") == 0)
    rc = cmd_make(argv[2]);
  else if (strcmp(argv[1], "check") == 0)
    rc = cmd_check(argv[2]);
  else
    return usage();
  return rc;
}
