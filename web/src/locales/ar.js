// Terminal texts: ar.
export default {
  "main.somethingWentWrong": "حدث خطأ ما",
  "main.theScreenCouldNot": "تعذّر عرض الشاشة. حسابك وأوامرك بأمان.",
  "main.reload": "إعادة التحميل",
  "main.connectingToMarkets": "جارٍ الاتصال بالأسواق… "
};
