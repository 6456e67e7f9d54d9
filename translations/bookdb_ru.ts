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
    <message>
        <source>the window needs a display%1; run a command instead (bookdb check, bookdb fill; see bookdb --help), or start the window under a virtual display: xvfb-run -a bookdb</source>
        <translation>окну нужен дисплей%1; вместо окна выполните команду (bookdb check, bookdb fill; см. bookdb --help) или запустите окно на виртуальном дисплее: xvfb-run -a bookdb</translation>
    </message>
</context>
<context>
    <name>catgen</name>
    <message>
        <source>usage: catgen DIR [--books N] [--links N] [--authors N] [--seed N] [--demo]
</source>
        <translation>использование: catgen КАТАЛОГ [--books N] [--links N] [--authors N] [--seed N] [--demo]
</translation>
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
    <message>
        <source>field %1</source>
        <translation>поле %1</translation>
    </message>
    <message>
        <source>alias %1</source>
        <translation>псевдоним %1</translation>
    </message>
    <message>
        <source>table is busy (it is open in this program)</source>
        <translation>таблица занята (она открыта в этой программе)</translation>
    </message>
    <message>
        <source>a table needs at least one field</source>
        <translation>в таблице должно быть хотя бы одно поле</translation>
    </message>
    <message>
        <source>a table has at most 255 fields</source>
        <translation>в таблице может быть не больше 255 полей</translation>
    </message>
    <message>
        <source>bad number of key fields</source>
        <translation>неверное число ключевых полей</translation>
    </message>
    <message>
        <source>duplicate field name %1</source>
        <translation>повторяющееся имя поля %1</translation>
    </message>
    <message>
        <source>record too large</source>
        <translation>запись слишком велика</translation>
    </message>
    <message>
        <source>no record at this position</source>
        <translation>в этой позиции нет записи</translation>
    </message>
    <message>
        <source>no field named %1</source>
        <translation>нет поля с именем %1</translation>
    </message>
    <message>
        <source>no index named %1</source>
        <translation>нет индекса с именем %1</translation>
    </message>
    <message>
        <source>index %1 already exists</source>
        <translation>индекс %1 уже существует</translation>
    </message>
    <message>
        <source>an index needs at least one field</source>
        <translation>в индексе должно быть хотя бы одно поле</translation>
    </message>
    <message>
        <source>a secondary index needs a name</source>
        <translation>у вторичного индекса должно быть имя</translation>
    </message>
    <message>
        <source>field %1 cannot be indexed</source>
        <translation>поле %1 нельзя включить в индекс</translation>
    </message>
    <message>
        <source>field %1 named twice</source>
        <translation>поле %1 названо дважды</translation>
    </message>
    <message>
        <source>more values than index fields</source>
        <translation>значений больше, чем полей индекса</translation>
    </message>
    <message>
        <source>BLOBs are not indexed</source>
        <translation>поля BLOB не индексируются</translation>
    </message>
    <message>
        <source>BLOB too large</source>
        <translation>BLOB слишком велик</translation>
    </message>
    <message>
        <source>BLOB file is full</source>
        <translation>файл BLOB заполнен</translation>
    </message>
    <message>
        <source>primary index too large</source>
        <translation>первичный индекс слишком велик</translation>
    </message>
    <message>
        <source>too many secondary indexes</source>
        <translation>слишком много вторичных индексов</translation>
    </message>
    <message>
        <source>invalid table name &quot;%1&quot;</source>
        <translation>недопустимое имя таблицы &quot;%1&quot;</translation>
    </message>
    <message>
        <source>table name %1</source>
        <translation>имя таблицы %1</translation>
    </message>
    <message>
        <source>only the extension .DB may follow a dot</source>
        <translation>после точки может стоять только расширение .DB</translation>
    </message>
    <message>
        <source>a table name holds no &quot;/&quot; or &quot;\&quot;</source>
        <translation>в имени таблицы не может быть &quot;/&quot; или &quot;\&quot;</translation>
    </message>
    <message>
        <source>a table name holds no control characters</source>
        <translation>в имени таблицы не может быть управляющих символов</translation>
    </message>
    <message>
        <source>a field needs a name</source>
        <translation>у поля должно быть имя</translation>
    </message>
    <message>
        <source>name longer than 25 characters</source>
        <translation>имя длиннее 25 символов</translation>
    </message>
    <message>
        <source>size must be 1 to 255</source>
        <translation>размер должен быть от 1 до 255</translation>
    </message>
    <message>
        <source>decimals must be 0 to 32</source>
        <translation>число знаков после запятой должно быть от 0 до 32</translation>
    </message>
    <message>
        <source>BLOB size must be 10 to 250</source>
        <translation>размер BLOB должен быть от 10 до 250</translation>
    </message>
    <message>
        <source>size must be %1</source>
        <translation>размер должен быть %1</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid %2 value</source>
        <translation>&apos;%1&apos; не является допустимым значением типа %2</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>&apos;%1&apos; не является допустимым целым числом</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid floating point value</source>
        <translation>&apos;%1&apos; не является допустимым числом с плавающей точкой</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a decimal number</source>
        <translation>&apos;%1&apos; не является десятичным числом</translation>
    </message>
    <message>
        <source>&apos;%1&apos; has too many digits</source>
        <translation>в &apos;%1&apos; слишком много цифр</translation>
    </message>
    <message>
        <source>&apos;%1&apos; has more than %2 decimals</source>
        <translation>в &apos;%1&apos; больше %2 знаков после запятой</translation>
    </message>
    <message>
        <source>value %1 out of range</source>
        <translation>значение %1 вне допустимого диапазона</translation>
    </message>
    <message>
        <source>value of %1 bytes is wider than the field (%2)</source>
        <translation>значение длиной %1 байт шире поля (%2)</translation>
    </message>
    <message>
        <source>value is not a finite number</source>
        <translation>значение не является конечным числом</translation>
    </message>
    <message>
        <source>&apos;%1&apos; cannot be written in code page %2</source>
        <translation>&apos;%1&apos; нельзя записать в кодовой странице %2</translation>
    </message>
    <message>
        <source>no alias configuration here</source>
        <translation>здесь нет конфигурации псевдонимов</translation>
    </message>
    <message>
        <source>alias configuration too large (%1 bytes, at most %2)</source>
        <translation>конфигурация псевдонимов слишком велика (%1 байт, допустимо не больше %2)</translation>
    </message>
    <message>
        <source>no alias configuration at %1</source>
        <translation>нет конфигурации псевдонимов в %1</translation>
    </message>
    <message>
        <source>no alias configuration at %1; to define it, run &quot;pdx alias add %2 DIR&quot;, or write there the lines &quot;[%3]&quot;, &quot;TYPE=STANDARD&quot; and &quot;PATH=DIR&quot; (DIR: the catalogue&apos;s directory)</source>
        <translation>нет конфигурации псевдонимов в %1; чтобы определить псевдоним, выполните &quot;pdx alias add %2 КАТАЛОГ&quot; или запишите туда строки &quot;[%3]&quot;, &quot;TYPE=STANDARD&quot; и &quot;PATH=КАТАЛОГ&quot; (КАТАЛОГ: каталог с таблицами)</translation>
    </message>
    <message>
        <source>not defined in %1</source>
        <translation>не определён в %1</translation>
    </message>
    <message>
        <source>not defined in %1; to define it, run &quot;pdx alias add %2 DIR&quot;, or write there the lines &quot;[%3]&quot;, &quot;TYPE=STANDARD&quot; and &quot;PATH=DIR&quot; (DIR: the catalogue&apos;s directory)</source>
        <translation>не определён в %1; чтобы определить его, выполните &quot;pdx alias add %2 КАТАЛОГ&quot; или запишите туда строки &quot;[%3]&quot;, &quot;TYPE=STANDARD&quot; и &quot;PATH=КАТАЛОГ&quot; (КАТАЛОГ: каталог с таблицами)</translation>
    </message>
    <message>
        <source>unknown TYPE %1 (STANDARD or POSTGRESQL)</source>
        <translation>неизвестный TYPE %1 (STANDARD или POSTGRESQL)</translation>
    </message>
    <message>
        <source>is not a PostgreSQL alias (TYPE=POSTGRESQL)</source>
        <translation>не является псевдонимом PostgreSQL (TYPE=POSTGRESQL)</translation>
    </message>
    <message>
        <source>holds a PASSWORD; the configuration keeps none: put it in ~/.pgpass or PGPASSWORD</source>
        <translation>содержит PASSWORD; конфигурация паролей не хранит: запишите пароль в ~/.pgpass или PGPASSWORD</translation>
    </message>
    <message>
        <source>has an empty SCHEMA</source>
        <translation>содержит пустой SCHEMA</translation>
    </message>
    <message>
        <source>PORT %1 is not a port number</source>
        <translation>PORT %1 не является номером порта</translation>
    </message>
    <message>
        <source>has no PATH</source>
        <translation>не содержит PATH</translation>
    </message>
    <message>
        <source>has an empty PATH</source>
        <translation>содержит пустой PATH</translation>
    </message>
    <message>
        <source>empty statement</source>
        <translation>пустой оператор</translation>
    </message>
    <message>
        <source>syntax error at end of statement</source>
        <translation>синтаксическая ошибка в конце оператора</translation>
    </message>
    <message>
        <source>near &quot;%1&quot;: syntax error</source>
        <translation>около &quot;%1&quot;: синтаксическая ошибка</translation>
    </message>
    <message>
        <source>unterminated quoted name</source>
        <translation>незакрытое имя в кавычках</translation>
    </message>
    <message>
        <source>unterminated string</source>
        <translation>незакрытая строка</translation>
    </message>
    <message>
        <source>no such table %1</source>
        <translation>нет такой таблицы %1</translation>
    </message>
    <message>
        <source>no such table: %1</source>
        <translation>нет такой таблицы: %1</translation>
    </message>
    <message>
        <source>no such column: %1</source>
        <translation>нет такого столбца: %1</translation>
    </message>
    <message>
        <source>no such function: %1</source>
        <translation>нет такой функции: %1</translation>
    </message>
    <message>
        <source>ambiguous column name: %1</source>
        <translation>неоднозначное имя столбца: %1</translation>
    </message>
    <message>
        <source>unknown column &quot;%1&quot;</source>
        <translation>неизвестный столбец &quot;%1&quot;</translation>
    </message>
    <message>
        <source>unknown table %1 in column &quot;%2&quot;</source>
        <translation>неизвестная таблица %1 в столбце &quot;%2&quot;</translation>
    </message>
    <message>
        <source>duplicate column &quot;%1&quot;</source>
        <translation>повторяющийся столбец &quot;%1&quot;</translation>
    </message>
    <message>
        <source>column &quot;%1&quot; is set twice</source>
        <translation>столбец &quot;%1&quot; задан дважды</translation>
    </message>
    <message>
        <source>table %1 already exists</source>
        <translation>таблица %1 уже существует</translation>
    </message>
    <message>
        <source>a table needs at least one column</source>
        <translation>в таблице должен быть хотя бы один столбец</translation>
    </message>
    <message>
        <source>%1 values for %2 columns</source>
        <translation>значений %1, а столбцов %2</translation>
    </message>
    <message>
        <source>%1 value for %2 columns</source>
        <translation>значений %1, а столбцов %2</translation>
    </message>
    <message>
        <source>%1 values for %2 column</source>
        <translation>значений %1, а столбцов %2</translation>
    </message>
    <message>
        <source>%1 value for %2 column</source>
        <translation>значений %1, а столбцов %2</translation>
    </message>
    <message>
        <source>no value for parameter :%1</source>
        <translation>нет значения для параметра :%1</translation>
    </message>
    <message>
        <source>not a number: %1</source>
        <translation>не число: %1</translation>
    </message>
    <message>
        <source>misuse of aggregate function %1()</source>
        <translation>неверное использование агрегатной функции %1()</translation>
    </message>
    <message>
        <source>wrong number of arguments to function %1()</source>
        <translation>неверное число аргументов функции %1()</translation>
    </message>
    <message>
        <source>DISTINCT only goes with an aggregate function</source>
        <translation>DISTINCT допустим только с агрегатной функцией</translation>
    </message>
    <message>
        <source>aggregate functions are not allowed in GROUP BY</source>
        <translation>агрегатные функции недопустимы в GROUP BY</translation>
    </message>
    <message>
        <source>HAVING without GROUP BY or an aggregate</source>
        <translation>HAVING без GROUP BY или агрегатной функции</translation>
    </message>
    <message>
        <source>LIMIT and OFFSET take constants</source>
        <translation>LIMIT и OFFSET принимают только константы</translation>
    </message>
    <message>
        <source>only one JOIN is supported</source>
        <translation>поддерживается только один JOIN</translation>
    </message>
    <message>
        <source>expression nested too deeply</source>
        <translation>слишком глубокая вложенность выражения</translation>
    </message>
    <message>
        <source>expression too long</source>
        <translation>выражение слишком длинное</translation>
    </message>
    <message>
        <source>no type</source>
        <translation>не указан тип</translation>
    </message>
    <message>
        <source>Field &apos;%1&apos; not found</source>
        <translation>Поле &apos;%1&apos; не найдено</translation>
    </message>
    <message>
        <source>Invalid value for field &apos;%1&apos;</source>
        <translation>Недопустимое значение поля &apos;%1&apos;</translation>
    </message>
    <message>
        <source>File Not Found - %1</source>
        <translation>Файл не найден - %1</translation>
    </message>
    <message>
        <source>CSV record longer than %1 bytes</source>
        <translation>запись CSV длиннее %1 байт</translation>
    </message>
    <message>
        <source>unterminated quoted field in CSV input</source>
        <translation>незакрытое поле в кавычках во входных данных CSV</translation>
    </message>
    <message>
        <source>cannot create</source>
        <translation>не удаётся создать</translation>
    </message>
    <message>
        <source>cannot create directory</source>
        <translation>не удаётся создать каталог</translation>
    </message>
    <message>
        <source>cannot read directory</source>
        <translation>не удаётся прочитать каталог</translation>
    </message>
    <message>
        <source>cannot rename</source>
        <translation>не удаётся переименовать</translation>
    </message>
    <message>
        <source>cannot remove</source>
        <translation>не удаётся удалить</translation>
    </message>
    <message>
        <source>stat error</source>
        <translation>ошибка получения сведений о файле</translation>
    </message>
    <message>
        <source>lock error</source>
        <translation>ошибка блокировки</translation>
    </message>
    <message>
        <source>truncate error</source>
        <translation>ошибка усечения файла</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>файл уже существует</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>ошибка ввода-вывода</translation>
    </message>
    <message>
        <source>directory %1</source>
        <translation>каталог %1</translation>
    </message>
    <message>
        <source>%1, line %2</source>
        <translation>%1, строка %2</translation>
    </message>
    <message>
        <source>no type in columns 42-51 (a field line has its name in columns 1-41, its type word from column 42)</source>
        <translation>не указан тип в столбцах 42-51 (в строке поля имя занимает столбцы 1-41, слово типа начинается со столбца 42)</translation>
    </message>
    <message>
        <source>unknown type %1 in columns 42-51; expected String, SmallInt, Integer, Boolean, Date, Time, AutoInc, Blob(0,0) or Blob(0,5)</source>
        <translation>неизвестный тип %1 в столбцах 42-51; ожидается String, SmallInt, Integer, Boolean, Date, Time, AutoInc, Blob(0,0) или Blob(0,5)</translation>
    </message>
    <message>
        <source>size %1 in columns 53-57; a String&apos;s size is a number from 1 to 255</source>
        <translation>размер %1 в столбцах 53-57; размер String - число от 1 до 255</translation>
    </message>
    <message>
        <source>values carried over</source>
        <translation>перенесено значений</translation>
    </message>
    <message>
        <source>primary key %1</source>
        <translation>первичный ключ %1</translation>
    </message>
    <message>
        <source>index %1</source>
        <translation>индекс %1</translation>
    </message>
    <message>
        <source>the change is committed, but the table&apos;s files could not all be written (%1); the table&apos;s journal keeps it, and it is written when the table is next opened</source>
        <translation>изменение зафиксировано, но не все файлы таблицы удалось записать (%1); журнал таблицы хранит его, и оно будет записано при следующем открытии таблицы</translation>
    </message>
    <message>
        <source>a batch of changes to the table was cut short, and finishing or undoing it failed (%1); the next open of the table tries again</source>
        <translation>пакет изменений таблицы был прерван, и завершить или отменить его не удалось (%1); при следующем открытии таблицы это будет сделано снова</translation>
    </message>
    <message>
        <source>table needs recovery: a batch of changes to it was cut short, and it cannot be read until a user who may write its files opens it once, with any program of this project, which finishes or undoes the batch (%1)</source>
        <translation>таблицу нужно восстановить: пакет её изменений был прерван, и её нельзя прочитать, пока пользователь, которому разрешено записывать её файлы, не откроет её один раз любой программой этого проекта, которая завершит или отменит пакет (%1)</translation>
    </message>
    <message>
        <source>a batch of changes to the table must be finished before it can be changed, and the disk has no room for it (%1): free at least %2 KiB on the disk that holds %3, then open the table again; until then it can be read as last committed</source>
        <translation>пакет изменений таблицы нужно завершить, прежде чем её можно будет изменять, а на диске для этого нет места (%1): освободите не меньше %2 КиБ на диске, где находится %3, и откройте таблицу снова; до тех пор её можно читать такой, какой она была зафиксирована последний раз</translation>
    </message>
    <message>
        <source>Cannot open file %1 (%2)</source>
        <translation>Не удаётся открыть файл %1 (%2)</translation>
    </message>
    <message>
        <source>Cannot create file %1 (%2)</source>
        <translation>Не удаётся создать файл %1 (%2)</translation>
    </message>
    <message>
        <source>Invalid table name in the description: &quot;%1&quot; (%2)</source>
        <translation>Недопустимое имя таблицы в описании: &quot;%1&quot; (%2)</translation>
    </message>
    <message>
        <source>record %1 of %2 holds %3, which the field re-defined as %4 cannot take; the structure check changed nothing (bookdb check --plan lists the values that cannot be carried over)</source>
        <translation>запись %1 таблицы %2 содержит %3, которое поле, переопределённое как %4, принять не может; проверка структуры ничего не изменила (bookdb check --plan перечисляет значения, которые нельзя перенести)</translation>
    </message>
    <message>
        <source>%1; nothing was changed</source>
        <translation>%1; ничего не изменено</translation>
    </message>
    <message>
        <source>%1; the table cannot be repaired</source>
        <translation>%1; таблицу нельзя восстановить</translation>
    </message>
    <message>
        <source>table is busy (being altered right now by another program)</source>
        <translation>таблица занята (её прямо сейчас изменяет другая программа)</translation>
    </message>
    <message>
        <source>table is busy (being altered right now by %1)</source>
        <translation>таблица занята (её прямо сейчас изменяет %1)</translation>
    </message>
    <message>
        <source>table is busy (being altered, or its alteration finished or undone, by another program right now)</source>
        <translation>таблица занята (другая программа прямо сейчас изменяет её либо завершает или отменяет её изменение)</translation>
    </message>
    <message>
        <source>a table of its directory</source>
        <translation>одна из таблиц каталога</translation>
    </message>
    <message>
        <source>the record of an alteration in progress keeps being replaced: another program is working on it</source>
        <translation>запись о выполняемом изменении всё время заменяется: с ней работает другая программа</translation>
    </message>
    <message>
        <source>another program is altering a table of the catalogue right now</source>
        <translation>другая программа прямо сейчас изменяет таблицу каталога</translation>
    </message>
    <message>
        <source>the record of an alteration in progress cannot be read (%1); nothing was changed. Let this user read it (or run the check as one who may), then run the structure check again</source>
        <translation>запись о выполняемом изменении не удаётся прочитать (%1); ничего не изменено. Дайте этому пользователю право читать её (или запустите проверку от имени того, у кого это право есть), затем снова запустите проверку структуры</translation>
    </message>
    <message>
        <source>record %1</source>
        <translation>запись %1</translation>
    </message>
    <message>
        <source>its new key is taken</source>
        <translation>её новый ключ уже занят</translation>
    </message>
    <message>
        <source>%1 does not fit column &quot;%2&quot; (%3)</source>
        <translation>%1 не помещается в столбец &quot;%2&quot; (%3)</translation>
    </message>
    <message>
        <source>The catalogue %1 is busy</source>
        <translation>Каталог %1 занят</translation>
    </message>
    <message>
        <source>another structure check is changing it right now; nothing was changed. Run the check again once that one has ended</source>
        <translation>другая проверка структуры прямо сейчас изменяет его; ничего не изменено. Запустите проверку снова, когда та закончится</translation>
    </message>
    <message>
        <source>Cannot lock the catalogue %1 for the structure check (%2)</source>
        <translation>Не удаётся заблокировать каталог %1 для проверки структуры (%2)</translation>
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
    <message>
        <source>%1: %2 records copied</source>
        <translation>%1: скопировано записей: %2</translation>
    </message>
    <message>
        <source>%1: %2 of %3</source>
        <translation>%1: %2 из %3</translation>
    </message>
    <message>
        <source>sqlite: needs a file name (sqlite:FILE)</source>
        <translation>sqlite: требует имени файла (sqlite:ФАЙЛ)</translation>
    </message>
    <message>
        <source>%1, record %2</source>
        <translation>%1, запись %2</translation>
    </message>
    <message>
        <source>%1: no table %2</source>
        <translation>%1: нет таблицы %2</translation>
    </message>
    <message>
        <source>%1: table %2 exists (to overwrite it, add --replace)</source>
        <translation>%1: таблица %2 существует (чтобы перезаписать её, добавьте --replace)</translation>
    </message>
    <message>
        <source>%1: table %2 exists, and a table in a directory is not overwritten by a copy; remove it first (pdx sql DIR &quot;DROP TABLE %2&quot;), then copy</source>
        <translation>%1: таблица %2 существует, а таблица в каталоге копированием не перезаписывается; сначала удалите её (pdx sql КАТАЛОГ &quot;DROP TABLE %2&quot;), затем копируйте</translation>
    </message>
</context>
</TS>
