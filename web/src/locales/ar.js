// Terminal texts: ar.
export default {
  "main.somethingWentWrong": "حدث خطأ ما",
  "main.theScreenCouldNot": "تعذّر عرض الشاشة. حسابك وأوامرك بأمان.",
  "main.reload": "إعادة التحميل",
  "main.connectingToMarkets": "جارٍ الاتصال بالأسواق… ",
  "layout.positionsOrders": "المراكز / الأوامر",
  "layout.orderTicket": "بطاقة الأمر",
  "layout.chart": "الرسم البياني",
  "app.trader": "المتداول",
  "app.charts": "الرسوم البيانية",
  "app.scalp": "المضاربة السريعة",
  "app.planAndReview": "التخطيط والمراجعة",
  "app.quoteBoard": "لوحة الأسعار"
};
