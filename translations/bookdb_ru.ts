<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Usage: %1</source>
        <translation>Использование: %1</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Параметры:</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Аргументы:</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[параметры]</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Неизвестный параметр &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Неизвестные параметры: %1.</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>Нет значения после &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>Лишнее значение после &apos;%1&apos;.</translation>
    </message>
</context>
<context>
    <name>bookdb</name>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Try &apos;bookdb %1--help&apos; for more information.
</source>
        <translation>Подробнее: &apos;bookdb %1--help&apos;.
</translation>
    </message>
    <message>
        <source>Ok.</source>
        <translation>Готово.</translation>
    </message>
    <message>
        <source>Brings the catalogue&apos;s tables into line with the description file: creates the tables
that are missing, alters those whose fields differ, and declares every table&apos;s key
and indexes again.  Progress and messages go to standard error.</source>
        <translation>Приводит таблицы каталога в соответствие с файлом описания: создаёт недостающие
таблицы, изменяет те, чьи поля отличаются, и заново объявляет ключ и индексы
каждой таблицы.  Ход работы и сообщения выводятся в стандартный поток ошибок.</translation>
    </message>
    <message>
        <source>The structure check.</source>
        <translation>Проверка структуры.</translation>
    </message>
    <message>
        <source>Shows this help.</source>
        <translation>Показывает эту справку.</translation>
    </message>
    <message>
        <source>The description file (default %1).</source>
        <translation>Файл описания (по умолчанию %1).</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>ФАЙЛ</translation>
    </message>
    <message>
        <source>The catalogue&apos;s alias (default %1).</source>
        <translation>Псевдоним каталога (по умолчанию %1).</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>ИМЯ</translation>
    </message>
    <message>
        <source>Changes nothing: prints what the check would do (states, fields with the number of values a change would cut, fail to carry over or leave empty, statements, copies, key and indexes).  Exit status 3 when the check would change something, 0 when not.</source>
        <translation>Ничего не меняет: выводит, что сделала бы проверка (состояния, поля с числом значений, которые изменение обрезало бы, не смогло бы перенести или оставило бы пустыми, операторы, копии, ключ и индексы).  Код выхода 3, если проверка что-то изменила бы, иначе 0.</translation>
    </message>
    <message>
        <source>With --plan: the plan as one JSON document.</source>
        <translation>С --plan: план одним документом JSON.</translation>
    </message>
    <message>
        <source>unexpected argument: %1</source>
        <translation>лишний аргумент: %1</translation>
    </message>
    <message>
        <source>--json needs --plan</source>
        <translation>--json требует --plan</translation>
    </message>
    <message>
        <source>Fills the main-author text of every book that has none from its author links.
Progress and the final message go to standard error.</source>
        <translation>Заполняет основных авторов каждой книги, у которой их нет, по её связям с авторами.
Ход работы и итоговое сообщение выводятся в стандартный поток ошибок.</translation>
    </message>
    <message>
        <source>The main-author fill.</source>
        <translation>Заполнение основных авторов.</translation>
    </message>
    <message>
        <source>The book catalogue&apos;s maintenance tool.  Without arguments it opens its window;
with a command it runs without one.  It reads the description file &quot;bookdb.ini&quot;
from the current directory and finds the catalogue through the alias &quot;BooksDB&quot;
(see pdx(1) for the alias configuration).

Commands:
  check   bring the tables&apos; structure into line with the description
  fill    fill each book&apos;s main authors from its author links

&apos;bookdb COMMAND --help&apos; describes a command&apos;s options.  Exit status: 0 done,
1 an error (its message on standard error), 2 a usage error, 3 a plan
(check --plan) with changes, 128+N stopped cleanly by signal N (130 for
SIGINT, 143 for SIGTERM).</source>
        <translation>Программа обслуживания каталога книг.  Без аргументов открывает своё окно;
с командой работает без окна.  Читает файл описания &quot;bookdb.ini&quot; из текущего
каталога и находит каталог книг по псевдониму &quot;BooksDB&quot; (настройка псевдонимов
описана в pdx(1)).

Команды:
  check   привести структуру таблиц в соответствие с описанием
  fill    заполнить основных авторов каждой книги по её связям с авторами

&apos;bookdb КОМАНДА --help&apos; описывает параметры команды.  Код выхода: 0 готово,
1 ошибка (её сообщение в стандартном потоке ошибок), 2 ошибка в командной
строке, 3 план (check --plan) с изменениями, 128+N остановлено сигналом N
(130 для SIGINT, 143 для SIGTERM).</translation>
    </message>
    <message>
        <source>check or fill.</source>
        <translation>check или fill.</translation>
    </message>
    <message>
        <source>COMMAND [OPTIONS]</source>
        <translation>КОМАНДА [ПАРАМЕТРЫ]</translation>
    </message>
    <message>
        <source>Shows the version.</source>
        <translation>Показывает версию.</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>не указана команда</translation>
    </message>
    <message>
        <source>unknown command: %1</source>
        <translation>неизвестная команда: %1</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 из %2</translation>
    </message>
    <message>
        <source>Stopped: the program was asked to end</source>
        <translation>Остановлено: программу попросили завершиться</translation>
    </message>
    <message>
        <source>%1 of %2: %3</source>
        <translation>%1 из %2: %3</translation>
    </message>
</context>
<context>
    <name>messages</name>
    <message>
        <source>table does not exist</source>
        <translation>таблица не существует</translation>
    </message>
    <message>
        <source>table already exists</source>
        <translation>таблица уже существует</translation>
    </message>
    <message>
        <source>table is busy (another program is using it)</source>
        <translation>таблица занята (её использует другая программа)</translation>
    </message>
    <message>
        <source>table is open for reading only</source>
        <translation>таблица открыта только для чтения</translation>
    </message>
    <message>
        <source>file is open for reading only</source>
        <translation>файл открыт только для чтения</translation>
    </message>
    <message>
        <source>is a directory, not a table</source>
        <translation>это каталог, а не таблица</translation>
    </message>
    <message>
        <source>key violation</source>
        <translation>нарушение ключа</translation>
    </message>
    <message>
        <source>table has no primary key</source>
        <translation>у таблицы нет первичного ключа</translation>
    </message>
    <message>
        <source>encrypted tables are not supported</source>
        <translation>зашифрованные таблицы не поддерживаются</translation>
    </message>
    <message>
        <source>cannot open</source>
        <translation>не удаётся открыть</translation>
    </message>
    <message>
        <source>is a directory</source>
        <translation>это каталог</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>не обычный файл</translation>
    </message>
    <message>
        <source>read error</source>
        <translation>ошибка чтения</translation>
    </message>
    <message>
        <source>write error</source>
        <translation>ошибка записи</translation>
    </message>
    <message>
        <source>sync error</source>
        <translation>ошибка сброса на диск</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>нет такого файла или каталога</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>доступ запрещён</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>на устройстве не осталось места</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>превышена дисковая квота</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>файловая система только для чтения</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>это не каталог</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>это каталог</translation>
    </message>
</context>
<context>
    <name>pdx</name>
    <message>
        <source>usage: pdx COMMAND DIR ...   (DIR may be :ALIAS)
       pdx --help | --version
  pdx info DIR TABLE                 fields, key and indexes
  pdx dump [--no-blobs] DIR TABLE    records as CSV (UTF-8, header row)
  pdx load [--keep-going] DIR TABLE &lt; FILE.csv
                                     append records read as CSV, all or none;
                                     --keep-going: skip the lines that cannot go in
  pdx check DIR [TABLE]              verify the files of one or every table
  pdx repair DIR TABLE [--dry-run]   rebuild a damaged table from what can be read of it;
                                     the damaged files are kept as NAME.EXT.damaged-N
  pdx create DIR TABLE NAME:TYPE...  new table; TYPE is a letter (A40, I, +, M20 ...),
                                     key fields first, marked with a final * (ID:I*)
  pdx sql [--format csv|table] [--param NAME=VALUE]... DIR STATEMENT|-
                                     run one SQL statement, or with - those read from
                                     standard input (separated by ;); a query&apos;s rows go
                                     out as CSV (UTF-8, header row) or as a table; the
                                     records a change changed are counted on standard error
  pdx copy SOURCE DEST [TABLE...] [--replace]
                                     copy tables (all when none is named) between
                                     directories, aliases and sqlite:FILE
  pdx alias [list]                   the aliases of the configuration file
  pdx alias show NAME                an alias&apos;s lines (its PATH as programs take it)
  pdx alias add NAME DIR             a new alias of the directory DIR
  pdx alias remove NAME              the alias taken out of the configuration file
Exit status: 0 done, 1 an error (its message on standard error), 2 a usage error.
</source>
        <translation>использование: pdx КОМАНДА КАТАЛОГ ...   (КАТАЛОГ может быть :ПСЕВДОНИМ)
       pdx --help | --version
  pdx info КАТАЛОГ ТАБЛИЦА           поля, ключ и индексы
  pdx dump [--no-blobs] КАТАЛОГ ТАБЛИЦА
                                     записи в виде CSV (UTF-8, строка заголовка)
  pdx load [--keep-going] КАТАЛОГ ТАБЛИЦА &lt; ФАЙЛ.csv
                                     добавить записи из CSV, все или ни одной;
                                     --keep-going: пропустить строки, которые нельзя добавить
  pdx check КАТАЛОГ [ТАБЛИЦА]        проверить файлы одной или каждой таблицы
  pdx repair КАТАЛОГ ТАБЛИЦА [--dry-run]
                                     пересобрать повреждённую таблицу из того, что в ней
                                     читается; повреждённые файлы сохраняются как
                                     ИМЯ.РАСШ.damaged-N
  pdx create КАТАЛОГ ТАБЛИЦА ИМЯ:ТИП...
                                     новая таблица; ТИП - буква (A40, I, +, M20 ...),
                                     ключевые поля первыми, с * в конце (ID:I*)
  pdx sql [--format csv|table] [--param ИМЯ=ЗНАЧЕНИЕ]... КАТАЛОГ ОПЕРАТОР|-
                                     выполнить один оператор SQL или, с -, операторы из
                                     стандартного ввода (через ;); строки запроса выводятся
                                     как CSV (UTF-8, строка заголовка) или таблицей; число
                                     изменённых записей - в стандартный поток ошибок
  pdx copy ИСТОЧНИК ПРИЁМНИК [ТАБЛИЦА...] [--replace]
                                     копировать таблицы (все, если ни одна не названа) между
                                     каталогами, псевдонимами и sqlite:ФАЙЛ
  pdx alias [list]                   псевдонимы из файла настройки
  pdx alias show ИМЯ                 строки псевдонима (его PATH так, как его берут программы)
  pdx alias add ИМЯ КАТАЛОГ          новый псевдоним каталога КАТАЛОГ
  pdx alias remove ИМЯ               убрать псевдоним из файла настройки
Код выхода: 0 готово, 1 ошибка (её сообщение в стандартном потоке ошибок), 2 ошибка
в командной строке.
</translation>
    </message>
    <message>
        <source>line %1: %2; nothing loaded</source>
        <translation>строка %1: %2; ничего не загружено</translation>
    </message>
    <message>
        <source>%1: no field named %2</source>
        <translation>%1: нет поля с именем %2</translation>
    </message>
    <message>
        <source>line %1 skipped: %2</source>
        <translation>строка %1 пропущена: %2</translation>
    </message>
    <message>
        <source>%1 of %2 records loaded; skipped: %3 not read as a record, %4 with a key already in the table</source>
        <translation>загружено записей: %1 из %2; пропущено: не прочитано как запись %3, с ключом, который уже есть в таблице, %4</translation>
    </message>
    <message>
        <source>%1 of %2 tables failed the check</source>
        <translation>не прошли проверку таблиц: %1 из %2</translation>
    </message>
    <message>
        <source>bad field &apos;%1&apos;: expected NAME:TYPE</source>
        <translation>неверное поле &apos;%1&apos;: ожидается ИМЯ:ТИП</translation>
    </message>
    <message>
        <source>bad field &apos;%1&apos;: unknown type letter</source>
        <translation>неверное поле &apos;%1&apos;: неизвестная буква типа</translation>
    </message>
    <message>
        <source>key fields (marked *) must come first</source>
        <translation>ключевые поля (с *) должны идти первыми</translation>
    </message>
    <message>
        <source>statement %1: </source>
        <translation>оператор %1: </translation>
    </message>
    <message>
        <source>%1 record changed</source>
        <translation>изменено записей: %1</translation>
    </message>
    <message>
        <source>%1 records changed</source>
        <translation>изменено записей: %1</translation>
    </message>
    <message>
        <source>done</source>
        <translation>выполнено</translation>
    </message>
    <message>
        <source>wrong number of arguments for alias %1</source>
        <translation>неверное число аргументов для alias %1</translation>
    </message>
    <message>
        <source>bad alias name &apos;%1&apos;</source>
        <translation>неверное имя псевдонима &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1: no such directory</source>
        <translation>%1: нет такого каталога</translation>
    </message>
    <message>
        <source>alias %1: already defined in %2 (to change it, run &quot;pdx alias remove %1&quot; first)</source>
        <translation>псевдоним %1: уже определён в %2 (чтобы изменить его, сначала выполните &quot;pdx alias remove %1&quot;)</translation>
    </message>
    <message>
        <source>unknown alias command %1</source>
        <translation>неизвестная команда alias: %1</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>не указана команда</translation>
    </message>
    <message>
        <source>--param takes NAME=VALUE, not %1</source>
        <translation>--param принимает ИМЯ=ЗНАЧЕНИЕ, а не %1</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>неизвестный параметр %1</translation>
    </message>
    <message>
        <source>wrong number of arguments for %1</source>
        <translation>неверное число аргументов для %1</translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation>неизвестная команда %1</translation>
    </message>
    <message>
        <source>%1 values for %2 columns</source>
        <translation>значений %1, а столбцов %2</translation>
    </message>
    <message>
        <source>the value of %1 holds a NUL character</source>
        <translation>значение %1 содержит символ NUL</translation>
    </message>
</context>
</TS>
