// Parses one statement of the engine's local SQL into its syntax tree
// (sql_ast.h).  Keywords are recognised without regard to case and are not
// reserved: a column may be called Date where no keyword can stand.  A name is
// a word or a "quoted name".
//
//   CREATE TABLE name ( coldef, ... [, PRIMARY KEY ( col, ... )] )
//     coldef: col type
//     type:   CHAR(n) VARCHAR(n) SMALLINT INTEGER INT BOOLEAN DATE TIME
//             TIMESTAMP FLOAT MONEY NUMERIC(p,s) DECIMAL(p,s) AUTOINC BYTES(n)
//             BLOB(leader,subtype)
//   ALTER TABLE name { ADD [COLUMN] coldef | DROP [COLUMN] col }, ...
//   DROP TABLE name
//   CREATE [UNIQUE] [ASC | ASCENDING | DESC | DESCENDING] INDEX name ON name ( col, ... )
//   DROP INDEX name.name
//   INSERT INTO name [( col, ... )] VALUES ( literal, ... )
//     literal: NULL TRUE FALSE 'string' [+|-]number
//   [EXPLAIN] SELECT [DISTINCT] item, ... FROM table [join]
//       [WHERE expr] [GROUP BY expr, ... [HAVING expr]]
//       [ORDER BY expr [ASC | DESC], ...] [LIMIT expr [OFFSET expr]]
//     item:  * | name.* | expr [[AS] alias]
//     table: name [[AS] alias]
//     join:  [INNER | LEFT [OUTER]] JOIN table ON expr
//   UPDATE name SET col = expr, ... [WHERE expr]
//   DELETE FROM name [WHERE expr]
//   col: [name.]name
//
//   expr, loosest first: OR; AND; NOT; comparison (= <> != < <= > >=),
//   IS [NOT] NULL, [NOT] LIKE, [NOT] IN ( expr, ... ),
//   [NOT] BETWEEN sum AND sum; sum (+ - ||); product (* / %); unary -;
//   a literal, :param, col, function ( [DISTINCT] expr, ... ), COUNT(*),
//   ( expr ).  The functions: COUNT SUM MIN MAX AVG LOWER UPPER LENGTH ABS
//   COALESCE.  An alias without AS, or a column where a clause keyword
//   (FROM WHERE GROUP HAVING ORDER LIMIT OFFSET JOIN LEFT INNER OUTER ON AS
//   ASC DESC SET UNION) or NULL, TRUE, FALSE could stand, is quoted.
//
// A ';' may end the statement.  Every error is EngineError(kInvalid):
//   near "X": syntax error            at the token X, as written
//   syntax error at end of statement  the text stops short
//   empty statement                   no token at all, or only ';'
//   unterminated quoted name / unterminated string
//   unknown type "X"
//   column "X": ...                   a size out of range
//   a table needs at least one column
//   duplicate column "X"
//   N values for M columns            INSERT with a column list
//   no such function: X
//   wrong number of arguments to function X()
//   expression nested too deeply     parentheses, NOT or - over 200 deep
//   expression too long               over 2000 operators in the statement
#pragma once

#include <string_view>

#include "platform/engine/internal/sql/sql_ast.h"

namespace pdx::sql {

Statement ParseStatement(std::string_view text);

}  // namespace pdx::sql
