/*
 * Declares the steps from which a case is put together, each making one kind of change to a
 * document. Those that take an Edit work on single objects and draw from the random engine it
 * carries; those that take a Case work on the file as a whole and are handed the engine. In the
 * object and writer operations, false means that the document did not offer what the step needs or
 * that a writer refused.
 */
#pragma once

#include "Grammar.hpp"

// The grammar's operations, one function each; the table in Grammar.cpp names them.
namespace RenderOracle::ops {

// ---- objects (GrammarObjects.cpp) ----
bool alterContent(Edit& edit);
bool alterFreePassObject(Edit& edit);
bool changeAnyKey(Edit& edit);
bool freeDrawnObject(Edit& edit);
bool defineDangling(Edit& edit);
bool moveToNewNumber(Edit& edit);
bool newRoot(Edit& edit);
bool addAnnotation(Edit& edit);
bool removeAnnotation(Edit& edit);
bool reorderAnnotations(Edit& edit);

// ---- widgets, fields and the form (GrammarFields.cpp) ----
bool addOverlayWidget(Edit& edit);
bool addWidgetWithoutAppearance(Edit& edit);
bool changeEmptyField(Edit& edit);
bool borrowAppearance(Edit& edit);
bool changeForm(Edit& edit);
bool fillTextField(Edit& edit);
bool widgetOverWrongSignature(Case& kase, Random& random);

// ---- cross-reference sections and the tail (GrammarChain.cpp) ----
bool duplicateRow(Edit& edit);
bool overlappingIndex(Edit& edit);
bool startxrefNowhere(Edit& edit);
bool prevNowhere(Edit& edit);
bool rowToElsewhere(Edit& edit);
bool generationMismatch(Edit& edit);
bool unlistedHeader(Edit& edit);
bool streamLengthLie(Edit& edit);
bool paddedTail(Case& kase, Random& random);
bool startxrefTail(Case& kase, Random& random);
bool unlistedTail(Case& kase, Random& random);
bool brokenNewestSection(Case& kase, Random& random);
bool endOfFileAndNuls(Case& kase, Random& random);

// ---- what real writers do (GrammarLegitimate.cpp) ----
bool rewriteInfo(Edit& edit);
bool rewriteMetadata(Edit& edit);
bool sealNewField(Case& kase, Random& random);
bool sealEmptyField(Case& kase, Random& random);
// The random engine goes unused here, but the parameter keeps the signature equal to that of the
// other operations on a Case.
bool signNewField(Case& kase, Random& random);
bool signEmptyField(Case& kase, Random& random);
bool appendStore(Case& kase, Random& random);
bool stampDocument(Case& kase, Random& random);
bool popplerAddSignature(Case& kase, Random& random);
bool popplerSignField(Case& kase, Random& random);

} // namespace RenderOracle::ops
